# The launcher entry and its icon, so the desktop's application menu can start her.
install(CODE "
  set(WENMAR_BINDIR \"${CMAKE_INSTALL_BINDIR}\")
  set(WENMAR_DATADIR \"${CMAKE_INSTALL_DATADIR}\")
  set(WENMAR_DESKTOP_IN \"${CMAKE_SOURCE_DIR}/desktop/wenmar.desktop.in\")
  set(WENMAR_DESKTOP_OUT \"${CMAKE_BINARY_DIR}/desktop/wenmar.desktop\")
  include(\"${CMAKE_SOURCE_DIR}/desktop/write-entry.cmake\")
" COMPONENT desktop)
install(FILES "${CMAKE_SOURCE_DIR}/desktop/wenmar.svg"
        DESTINATION "${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps" COMPONENT desktop)

if(WENMAR_TESTS)
  # The set-up gives the Chinese texts (alerts, menus, the development page) a font.
  add_test(NAME setup_chinese_font COMMAND sh -c "fc-list :lang=zh family | grep -q .")
  set_tests_properties(setup_chinese_font PROPERTIES LABELS integration)
endif()
