# System voices: espeak-ng behind the platform's speech synthesizer.
pkg_check_modules(ESPEAK_NG REQUIRED IMPORTED_TARGET espeak-ng)
target_link_libraries(wenmar_linux PUBLIC PkgConfig::ESPEAK_NG)
foreach(t integration_sysvoice bench_system_voice)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE wenmar_linux)
  endif()
endforeach()
