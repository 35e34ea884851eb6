# The HTTP client (libcurl) in base, the keyring (libsecret) in the Linux layer.
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
target_link_libraries(wenmar_base PRIVATE PkgConfig::CURL)
target_link_libraries(wenmar_linux_core PRIVATE PkgConfig::LIBSECRET)

# The tests against real servers and the relay benchmark.
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
if(TARGET integration_ai)
  target_link_libraries(integration_ai PRIVATE wenmar_linux PkgConfig::HTTPLIB PkgConfig::LIBSECRET OpenSSL::SSL)
endif()
if(TARGET bench_ai_relay)
  target_link_libraries(bench_ai_relay PRIVATE PkgConfig::HTTPLIB PkgConfig::CURL)
endif()
