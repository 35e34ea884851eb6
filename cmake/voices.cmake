# Local voices: ICU for the English number words, the trial program that test-loads
# a voice in its own process, and what the voice tests and the benchmark need.
find_package(ICU REQUIRED COMPONENTS uc i18n)
target_link_libraries(wenmar_voice PUBLIC ICU::i18n ICU::uc)
target_compile_definitions(wenmar_voice PRIVATE
  WENMAR_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}"
  WENMAR_INSTALL_DATADIR="${CMAKE_INSTALL_DATADIR}")

# Beside the app in the build tree, among its libraries once installed (with the
# sherpa-onnx libraries it loads, hence $ORIGIN).
add_executable(wenmar-voice-trial ${CMAKE_SOURCE_DIR}/src/voice/sherpa/TrialMain.cpp)
target_compile_definitions(wenmar-voice-trial PRIVATE WENMAR_VOICE_TRIAL_PROGRAM)
target_link_libraries(wenmar-voice-trial PRIVATE wenmar_voice)
target_link_options(wenmar-voice-trial PRIVATE -Wl,--as-needed)
set_target_properties(wenmar-voice-trial PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS wenmar-voice-trial RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/wenmar)
add_dependencies(wenmar wenmar-voice-trial)

# What the voice tests and the benchmark need: the trial program of this build and
# the script that makes the tiny voices.
foreach(t integration_voices unit_voices bench_local_voice)
  if(TARGET ${t})
    add_dependencies(${t} wenmar-voice-trial)
    target_compile_definitions(${t} PRIVATE
      WENMAR_VOICE_TRIAL="$<TARGET_FILE:wenmar-voice-trial>"
      WENMAR_MAKE_VOICES="${CMAKE_SOURCE_DIR}/tests/fixtures/make_voices.py")
  endif()
endforeach()
