if(TARGET bench_bare_webview)
  target_link_libraries(bench_bare_webview PRIVATE PkgConfig::WEBKIT)
endif()
