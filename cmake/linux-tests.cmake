if(TARGET unit_linux)
  target_link_libraries(unit_linux PRIVATE wenmar_linux)
endif()
