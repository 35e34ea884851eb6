# The voice bridge's tests on the real engines: the PulseAudio backend and the private
# server helper of the audio tests.
if(TARGET integration_voices)
  target_sources(integration_voices PRIVATE ${CMAKE_SOURCE_DIR}/tests/integration/audio/PulseServer.cpp)
  target_link_libraries(integration_voices PRIVATE wenmar_linux)
endif()
