# Listening: pocketsphinx and sherpa-onnx's streaming recognizer behind the platform's
# recognizer layer, the microphone check on PulseAudio, ICU for the listener's text rules.
# Debian's pocketsphinx.pc names an include folder that does not exist, which an
# imported target refuses: take its flags without the missing folders.
pkg_check_modules(POCKETSPHINX REQUIRED pocketsphinx)
if(NOT TARGET wenmar_pocketsphinx)
  add_library(wenmar_pocketsphinx INTERFACE)
  set(dirs "")
  foreach(d ${POCKETSPHINX_INCLUDE_DIRS})
    if(IS_DIRECTORY "${d}")
      list(APPEND dirs "${d}")
    endif()
  endforeach()
  target_include_directories(wenmar_pocketsphinx SYSTEM INTERFACE ${dirs})
  target_link_directories(wenmar_pocketsphinx INTERFACE ${POCKETSPHINX_LIBRARY_DIRS})
  target_link_libraries(wenmar_pocketsphinx INTERFACE ${POCKETSPHINX_LIBRARIES})
endif()
pkg_check_modules(PULSE_SIMPLE REQUIRED IMPORTED_TARGET libpulse-simple)
pkg_check_modules(SPEECH_ICU REQUIRED IMPORTED_TARGET icu-uc)

target_link_libraries(wenmar_linux PUBLIC wenmar_pocketsphinx PkgConfig::PULSE_SIMPLE)
if(TARGET sherpa_onnx::c_api)
  target_link_libraries(wenmar_linux PUBLIC sherpa_onnx::c_api)
endif()
target_link_libraries(wenmar_voice PUBLIC PkgConfig::SPEECH_ICU)

if(TARGET integration_speech)
  target_link_libraries(integration_speech PRIVATE wenmar_linux)
endif()
if(TARGET bench_speech_latency)
  target_link_libraries(bench_speech_latency PRIVATE wenmar_fakes)
endif()

# The trial program that test-loads a streaming model in its own process: beside the
# app in the build tree, among its libraries once installed.
target_compile_definitions(wenmar_linux PRIVATE WENMAR_INSTALL_LIBDIR="${CMAKE_INSTALL_LIBDIR}")
add_executable(wenmar-asr-trial ${CMAKE_SOURCE_DIR}/src/platform/speech/linux/AsrTrialMain.cpp)
target_compile_definitions(wenmar-asr-trial PRIVATE WENMAR_ASR_TRIAL_PROGRAM)
target_link_libraries(wenmar-asr-trial PRIVATE wenmar_linux)
target_link_options(wenmar-asr-trial PRIVATE -Wl,--as-needed)
set_target_properties(wenmar-asr-trial PROPERTIES INSTALL_RPATH "$ORIGIN")
install(TARGETS wenmar-asr-trial RUNTIME DESTINATION ${CMAKE_INSTALL_LIBDIR}/wenmar)
add_dependencies(wenmar wenmar-asr-trial)
if(TARGET integration_speech)
  add_dependencies(integration_speech wenmar-asr-trial)
  target_compile_definitions(integration_speech PRIVATE WENMAR_ASR_TRIAL="$<TARGET_FILE:wenmar-asr-trial>")
endif()
