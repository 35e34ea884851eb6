# The app's service modules: each heavy Linux service with its libraries, loaded by the
# app the first time the service is used (src/platform/linux/ModuleLoader). Beside the
# app in the build tree, in lib/wenmar once installed (with the sherpa-onnx libraries,
# hence $ORIGIN). Only the entry is exported: the module's own copy of the code it is
# built from stays private to it.
set(module_entry_audio src/platform/audio/linux/AudioModule.cpp)
set(module_entry_sysvoice src/platform/speech/linux/SystemVoiceModule.cpp)
set(module_entry_recognizers src/platform/speech/linux/RecognizerModule.cpp)
set(module_entry_media src/platform/media/linux/MediaModule.cpp)
set(module_entry_vision src/platform/vision/linux/VisionModule.cpp)
foreach(area ${WENMAR_LINUX_AREAS})
  set(m wenmar-${area})
  add_library(${m} MODULE ${CMAKE_SOURCE_DIR}/${module_entry_${area}})
  target_link_libraries(${m} PRIVATE wenmar_linux_${area})
  target_link_options(${m} PRIVATE -Wl,--exclude-libs,ALL -Wl,--no-undefined -Wl,--as-needed)
  set_target_properties(${m} PROPERTIES
    PREFIX ""
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}"
    INSTALL_RPATH "$ORIGIN")
  install(TARGETS ${m} LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/wenmar)
  add_dependencies(wenmar ${m})
endforeach()
