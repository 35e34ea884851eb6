# Page updates: the companion service and the key its manifests are signed with,
# fixed here and overridden at run time by the environment variables of the same
# names. Without a service address no check is made.
set(WENMAR_SERVICE_BASE "" CACHE STRING "Companion service base address (HTTPS, no trailing /)")
set(WENMAR_PAGE_KEY "" CACHE STRING "Ed25519 public key of the page manifests, base64 of 32 bytes")
find_package(OpenSSL REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc)
target_link_libraries(wenmar_base PRIVATE OpenSSL::Crypto)
target_link_libraries(wenmar_pages PUBLIC wenmar_ai ICU::uc)
target_compile_definitions(wenmar_pages PRIVATE
  WENMAR_SERVICE_BASE_DEFAULT="${WENMAR_SERVICE_BASE}"
  WENMAR_PAGE_KEY_DEFAULT="${WENMAR_PAGE_KEY}")

if(TARGET integration_pages)
  pkg_check_modules(PAGES_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(integration_pages PRIVATE wenmar_linux PkgConfig::PAGES_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()
if(TARGET unit_pages)
  target_link_libraries(unit_pages PRIVATE OpenSSL::Crypto)
endif()
if(TARGET bench_pages)
  pkg_check_modules(PAGES_BENCH_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
  target_link_libraries(bench_pages PRIVATE PkgConfig::PAGES_BENCH_HTTPLIB OpenSSL::SSL OpenSSL::Crypto)
endif()
