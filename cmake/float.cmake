# The float scene, the menus and the status item: AppIndicator (Ayatana) for the item.
pkg_check_modules(APPINDICATOR REQUIRED IMPORTED_TARGET ayatana-appindicator3-0.1)
target_link_libraries(wenmar_linux_core PUBLIC PkgConfig::APPINDICATOR)
if(TARGET integration_desktop)
  target_link_libraries(integration_desktop PRIVATE wenmar_linux)
endif()
if(TARGET bench_probe_roundtrip)
  target_link_libraries(bench_probe_roundtrip PRIVATE PkgConfig::WEBKIT)
endif()
