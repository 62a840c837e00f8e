# `cpack` (scripts/package.sh runs it) makes a Debian package of what cmake/install.cmake
# installs, plus what only a package carries: the AppStream metainfo, the man page, the bash
# completion and the copyright and changelog files Debian asks for. Packed from the existing
# build: nothing is compiled again.
include(GNUInstallDirs)

if(TEMBRIX_BUILD_UI)
  set(tembrix_app_id org.tembrix.Tembrix)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/metainfo/${tembrix_app_id}.metainfo.xml
          DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${CMAKE_SOURCE_DIR}/assets/completion/tembrix
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions)

  # Man pages and Debian changelogs are kept gzipped (-n: no name or time stamp, so the same
  # source gives the same bytes). Compressed while installing, so that the build itself has
  # nothing to do with them.
  set(tembrix_doc_dir ${CMAKE_INSTALL_DATADIR}/doc/tembrix)
  set(tembrix_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.Debian)
  string(TIMESTAMP tembrix_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  file(WRITE ${tembrix_changelog}
       "tembrix (${PROJECT_VERSION}) unstable; urgency=medium\n\n"
       "  * Release ${PROJECT_VERSION}.\n\n"
       " -- The Tembrix developers <developers@tembrix.invalid>  ${tembrix_changelog_date}\n")
  set(tembrix_copyright ${CMAKE_CURRENT_BINARY_DIR}/copyright)
  string(TIMESTAMP tembrix_year "%Y" UTC)
  file(WRITE ${tembrix_copyright}
       "Tembrix\n\n"
       "Copyright ${tembrix_year} The Tembrix developers\n\n"
       "No licence has been chosen for Tembrix yet.\n")
  install(FILES ${tembrix_copyright} DESTINATION ${tembrix_doc_dir})
  install(CODE "
    function(tembrix_gzip source destination)
      set(target \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/\${destination}\")
      get_filename_component(folder \"\${target}\" DIRECTORY)
      file(MAKE_DIRECTORY \"\${folder}\")
      message(STATUS \"Installing: \${target}\")
      execute_process(COMMAND gzip -9nc \"\${source}\" OUTPUT_FILE \"\${target}\"
                      RESULT_VARIABLE failed)
      if(failed)
        message(FATAL_ERROR \"gzip \${source} failed\")
      endif()
    endfunction()
    tembrix_gzip(\"${CMAKE_SOURCE_DIR}/assets/man/tembrix.1\" \"${CMAKE_INSTALL_MANDIR}/man1/tembrix.1.gz\")
    tembrix_gzip(\"${tembrix_changelog}\" \"${tembrix_doc_dir}/changelog.gz\")
  ")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME tembrix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Tembrix developers")
set(CPACK_PACKAGE_CONTACT "The Tembrix developers <developers@tembrix.invalid>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "send files and messages to devices on the local network")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The long description; cpack puts the summary above it and indents it as the control file wants.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tembrix sends files and short text messages between devices on the same
local network, with no server in between. Every running copy is both a
receiver (an HTTP or HTTPS server) and a sender; devices find each other by
multicast and by a scan of the local network, or are reached by address or
QR code.

The package has the desktop application and the send, receive and devices
commands for the terminal.")
# The libraries come from dpkg-shlibdeps. The QML modules the window imports are loaded at run
# time, so no linker sees them: they are listed by hand (scripts/setup.sh installs the same ones).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(tembrix_qml_modules
    qml6-module-qtqml qml6-module-qtqml-models qml6-module-qtqml-workerscript
    qml6-module-qtquick qml6-module-qtquick-controls qml6-module-qtquick-templates
    qml6-module-qtquick-layouts qml6-module-qtquick-window qml6-module-qtquick-shapes
    qml6-module-qtquick-dialogs qml6-module-qt-labs-folderlistmodel
    qml6-module-qt5compat-graphicaleffects qml6-module-qtmultimedia)
string(REPLACE ";" ", " CPACK_DEBIAN_PACKAGE_DEPENDS "${tembrix_qml_modules}")
# WebP and other image formats for QR codes read from files; the camera goes through GStreamer.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "qt6-image-formats-plugins, gstreamer1.0-plugins-good")
# Packages land in the build folder; scripts/package.sh copies the .deb to dist/.
set(CPACK_PACKAGE_DIRECTORY ${CMAKE_BINARY_DIR}/package)
set(CPACK_OUTPUT_CONFIG_FILE ${CMAKE_BINARY_DIR}/CPackConfig.cmake)
include(CPack)
