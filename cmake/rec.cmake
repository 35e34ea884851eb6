# Recordings: FFmpeg's libraries behind the audio file writer and the merge.
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample libswscale)
target_link_libraries(wenmar_linux_media PUBLIC PkgConfig::FFMPEG)
foreach(t integration_studio bench_recording)
  if(TARGET ${t})
    target_link_libraries(${t} PRIVATE wenmar_linux)
  endif()
endforeach()
# The studio's "read" recordings take her voice through the voice bridge's capture.
target_link_libraries(wenmar_studio PUBLIC wenmar_voice)
