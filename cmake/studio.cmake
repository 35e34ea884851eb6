# The camera on GStreamer (appsink, video info) and face analysis on OpenCV's DNN
# module, with the face models that scripts/deps/face-models.sh installs.
pkg_check_modules(STUDIO_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-app-1.0 gstreamer-video-1.0)
find_package(OpenCV REQUIRED COMPONENTS core imgproc dnn imgcodecs)
set(WENMAR_FACE_MODELS "${WENMAR_DEPS_DIR}/face-models" CACHE PATH "Face detector and mesh models")
foreach(m blazeface-front-128.onnx facemesh-468.onnx)
  if(NOT EXISTS "${WENMAR_FACE_MODELS}/${m}")
    message(FATAL_ERROR "${WENMAR_FACE_MODELS}/${m} is missing: run scripts/install-deps first")
  endif()
endforeach()

target_link_libraries(wenmar_linux_core PUBLIC PkgConfig::STUDIO_GST)
target_link_libraries(wenmar_linux_vision PUBLIC opencv_core opencv_imgproc opencv_dnn)
target_include_directories(wenmar_linux_vision SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
# The build tree's models, for a run from the build tree; installed, share/wenmar/face-models.
target_compile_definitions(wenmar_linux_core PRIVATE WENMAR_FACE_MODELS_DIR="${WENMAR_FACE_MODELS}")
install(FILES "${WENMAR_FACE_MODELS}/blazeface-front-128.onnx" "${WENMAR_FACE_MODELS}/facemesh-468.onnx"
              "${WENMAR_FACE_MODELS}/LICENSE.blazeface" "${WENMAR_FACE_MODELS}/LICENSE.facemesh"
        DESTINATION ${CMAKE_INSTALL_DATADIR}/wenmar/face-models)

foreach(t integration_studio bench_studio_face)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE wenmar_linux opencv_imgcodecs)
    target_include_directories(${t} SYSTEM PRIVATE ${OpenCV_INCLUDE_DIRS})
    target_compile_definitions(${t} PRIVATE
      WENMAR_FACE_MODELS_DIR="${WENMAR_FACE_MODELS}"
      WENMAR_MAKE_FACE_VIDEO="${CMAKE_SOURCE_DIR}/tests/fixtures/make_face_video.py")
  endif()
endforeach()
