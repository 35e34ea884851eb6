# The start/stop storm bench runs the listener on fakes of the page.
if(TARGET bench_speech_storm)
  target_link_libraries(bench_speech_storm PRIVATE wenmar_fakes)
endif()
