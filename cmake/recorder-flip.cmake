# WebKit's MediaRecorder puts GStreamer's "autovideoflip" (1.24 on) in front of its
# encoder. Where the installed GStreamer is older, a stand-in plugin of our own goes on
# the web process's plugin path (src/platform/web/linux/RecorderElements.cpp).
pkg_check_modules(FLIP_GST_CORE REQUIRED gstreamer-1.0)
if(FLIP_GST_CORE_VERSION VERSION_LESS 1.24)
  pkg_check_modules(FLIP_GST REQUIRED IMPORTED_TARGET gstreamer-1.0 gstreamer-video-1.0)
  add_library(gstwenmarautovideoflip MODULE ${CMAKE_SOURCE_DIR}/src/platform/web/linux/WenmarAutoVideoFlip.c)
  target_link_libraries(gstwenmarautovideoflip PRIVATE PkgConfig::FLIP_GST)
  # GStreamer's plugin description macro leaves its reserved fields to zero.
  target_compile_options(gstwenmarautovideoflip PRIVATE -Wno-missing-field-initializers)
  set_target_properties(gstwenmarautovideoflip PROPERTIES
    LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/gst-plugins C_VISIBILITY_PRESET hidden)
  install(TARGETS gstwenmarautovideoflip LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/wenmar/gstreamer-1.0)
  add_dependencies(wenmar gstwenmarautovideoflip)
  target_compile_definitions(wenmar_linux_core PRIVATE
    WENMAR_GST_PLUGIN_DIR="${CMAKE_BINARY_DIR}/gst-plugins"
    WENMAR_GST_PLUGIN_INSTALLED="${CMAKE_INSTALL_LIBDIR}/wenmar/gstreamer-1.0")
endif()
