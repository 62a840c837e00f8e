# `cmake --install` puts the application where a desktop finds it: the program in bin/, its
# entry (which offers it under "Open with" for the listed file types) in share/applications/,
# and its icon in the hicolor theme.
include(GNUInstallDirs)
if(TEMBRIX_BUILD_UI)
  install(TARGETS tembrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/tembrix.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/tembrix.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/256x256/apps)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/desktop/tembrix.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)
endif()
