# The stalled-server bench runs the listener on fakes of the page.
if(TARGET bench_speech_stall)
  target_link_libraries(bench_speech_stall PRIVATE wenmar_fakes)
endif()
