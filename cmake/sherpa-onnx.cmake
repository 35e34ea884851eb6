# sherpa-onnx's C library (with the onnxruntime it ships), installed by
# scripts/deps/sherpa-onnx.sh. There is no header: our declarations live in
# src/voice/sherpa/ and follow exactly the pinned version.
set(SHERPA_ONNX_DIR "${WENMAR_DEPS_DIR}/sherpa-onnx" CACHE PATH "sherpa-onnx libraries")
set(SHERPA_ONNX_LIBS
  "${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so"
  "${SHERPA_ONNX_DIR}/libonnxruntime.so")
foreach(lib ${SHERPA_ONNX_LIBS})
  if(NOT EXISTS "${lib}")
    message(FATAL_ERROR "${lib} is missing: run scripts/install-deps first")
  endif()
endforeach()

if(NOT TARGET sherpa_onnx::onnxruntime)
  add_library(sherpa_onnx::onnxruntime SHARED IMPORTED GLOBAL)
  set_target_properties(sherpa_onnx::onnxruntime PROPERTIES
    IMPORTED_LOCATION "${SHERPA_ONNX_DIR}/libonnxruntime.so"
    IMPORTED_SONAME "libonnxruntime.so")
endif()
if(NOT TARGET sherpa_onnx::c_api)
  add_library(sherpa_onnx::c_api SHARED IMPORTED GLOBAL)
  set_target_properties(sherpa_onnx::c_api PROPERTIES
    IMPORTED_LOCATION "${SHERPA_ONNX_DIR}/libsherpa-onnx-c-api.so"
    IMPORTED_SONAME "libsherpa-onnx-c-api.so"
    INTERFACE_LINK_LIBRARIES sherpa_onnx::onnxruntime)
endif()

# Programs built here find the libraries through their build rpath (CMake adds the
# folder of every imported shared library it links); the installed app finds them
# in lib/wenmar through its INSTALL_RPATH.
target_link_libraries(wenmar_voice PUBLIC sherpa_onnx::c_api)
# The local voices open the library themselves: the build tree's copy is one place they look.
target_compile_definitions(wenmar_voice PRIVATE WENMAR_SHERPA_ONNX_DIR="${SHERPA_ONNX_DIR}")
install(FILES ${SHERPA_ONNX_LIBS} DESTINATION ${CMAKE_INSTALL_LIBDIR}/wenmar)
