# The web process module that keeps the channels to the page's own top document.
# It is loaded by WebKit's web processes, never linked into the app.
get_target_property(_linux_srcs wenmar_linux_core SOURCES)
list(FILTER _linux_srcs EXCLUDE REGEX "/web/linux/extension/")
set_property(TARGET wenmar_linux_core PROPERTY SOURCES ${_linux_srcs})

pkg_check_modules(WEBEXT REQUIRED IMPORTED_TARGET webkit2gtk-web-extension-4.1)
file(GLOB _webext_srcs CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/src/platform/web/linux/extension/*.cpp")
add_library(wenmar_webext MODULE ${_webext_srcs})
target_link_libraries(wenmar_webext PRIVATE PkgConfig::WEBEXT)
# The web process is not built with the sanitizers: a module that needs their runtime
# would not load into it.
if(WENMAR_SANITIZE)
  target_compile_options(wenmar_webext PRIVATE -fno-sanitize=all)
  target_link_options(wenmar_webext PRIVATE -fno-sanitize=all)
endif()
set_target_properties(wenmar_webext PROPERTIES
  OUTPUT_NAME wenmar-page
  LIBRARY_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/webext"
  CXX_VISIBILITY_PRESET hidden)
install(TARGETS wenmar_webext LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/wenmar/webext)

# Where the view looks for it: beside the installed program, then in this build tree.
file(RELATIVE_PATH _webext_rel "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}"
     "${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBDIR}/wenmar/webext")
target_compile_definitions(wenmar_linux_core PRIVATE WENMAR_WEBEXT_NAME="libwenmar-page.so" WENMAR_WEBEXT_INSTALLED="${_webext_rel}"
  WENMAR_WEBEXT_BUILT="${CMAKE_BINARY_DIR}/webext")
add_dependencies(wenmar_linux_core wenmar_webext)

# The channel test relays through real local servers, some of them https.
if(TARGET integration_web)
  pkg_check_modules(WEBEXT_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(integration_web PRIVATE PkgConfig::WEBEXT_HTTPLIB OpenSSL::SSL)
endif()
