# The sign-in window's tests: real WebKitGTK windows and a local HTTPS service.
if(TARGET integration_login)
  pkg_check_modules(LOGIN_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  find_package(OpenSSL REQUIRED)
  target_link_libraries(integration_login PRIVATE wenmar_linux PkgConfig::LOGIN_HTTPLIB OpenSSL::SSL)
endif()
