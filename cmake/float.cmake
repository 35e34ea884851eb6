# The float scene, the menus and the status item: AppIndicator (Ayatana) for the item.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
# Opened when the first status item is made (AppIndicatorLibrary): only its headers here.
target_include_directories(wenmar_linux_core SYSTEM PRIVATE ${APPINDICATOR_INCLUDE_DIRS})
if(TARGET integration_desktop)
  target_link_libraries(integration_desktop PRIVATE wenmar_linux)
endif()
if(TARGET bench_probe_roundtrip)
  target_link_libraries(bench_probe_roundtrip PRIVATE PkgConfig::WEBKIT)
endif()
