# The page host's tests on the real web view.
if(TARGET integration_web)
  target_link_libraries(integration_web PRIVATE wenmar_linux)
endif()
