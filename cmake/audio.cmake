# The audio engine's Linux backend: PulseAudio, and the two echo cancellers it can use.
pkg_check_modules(PULSE REQUIRED IMPORTED_TARGET libpulse)
pkg_check_modules(SPEEXDSP REQUIRED IMPORTED_TARGET speexdsp)
pkg_check_modules(WEBRTC_APM REQUIRED IMPORTED_TARGET webrtc-audio-processing)
target_link_libraries(wenmar_linux_audio PUBLIC PkgConfig::PULSE PkgConfig::SPEEXDSP PkgConfig::WEBRTC_APM)

if(TARGET integration_audio)
  target_link_libraries(integration_audio PRIVATE wenmar_linux)
endif()
