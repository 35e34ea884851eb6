# The GTK / WebKitGTK / GIO side of the platform layer.
pkg_check_modules(WEBKIT REQUIRED IMPORTED_TARGET webkit2gtk-4.1 gtk+-3.0 libsoup-3.0 javascriptcoregtk-4.1)
target_link_libraries(wenmar_linux_core PUBLIC PkgConfig::WEBKIT)
target_compile_definitions(wenmar_pagehost PRIVATE WENMAR_DEV_WEB="${CMAKE_SOURCE_DIR}/web"
  WENMAR_BUILD_DIR="${CMAKE_BINARY_DIR}")
pkg_check_modules(XLIBS REQUIRED IMPORTED_TARGET x11 xi)
target_link_libraries(wenmar_linux_core PUBLIC PkgConfig::XLIBS)
