# The flash tool's window, its firmware store and the program.

# Widget-free: reading containers into what the tool keeps, and the store's file handling.
add_library(quorstore STATIC
  appversion.h
  firmwaredata.h firmwaredata.cpp
  firmwarestore.h firmwarestore.cpp
)
target_include_directories(quorstore PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorstore PUBLIC Qt5::Core quorappcore quorfirmware quordiag)

add_library(quorapp STATIC
  quorflash.h quorflash.cpp
  wizard.h wizard.cpp progressdialog.h progressdialog.cpp soundplayer.h soundplayer.cpp
  uninstall.h uninstall.cpp
  forms/quorflash.ui forms/about.ui forms/wizard.ui forms/progress.ui forms/uninstall.ui
  icons/quorflash.qrc
)
set_target_properties(quorapp PROPERTIES AUTOUIC_SEARCH_PATHS ${CMAKE_CURRENT_SOURCE_DIR}/forms)
target_include_directories(quorapp PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(quorapp PUBLIC Qt5::Widgets Qt5::Multimedia quorflashrun quorstore quorappcore quorserial quorboardlink quormcu
                      quorcreator quordiag)

if(TARGET quorsingleapp)
  # Normal mode's start: the main window and the hand-over from later starts.
  add_library(quorstartup STATIC startup.h startup.cpp)
  target_link_libraries(quorstartup PUBLIC quorapp quorsingleapp)

  add_executable(quorflash main.cpp)
  target_link_libraries(quorflash PRIVATE quorstartup)

  include(GNUInstallDirs)
  install(TARGETS quorflash RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  if(UNIX AND NOT APPLE)
    install(FILES desktop/quorflash.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
    install(FILES desktop/quorflash-firmware.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/mime/packages)
    install(FILES icons/quorflash-128.png DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/apps
            RENAME quorflash.png)
    install(FILES icons/quorflash-128.png
            DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/128x128/mimetypes
            RENAME application-x-quorflash-firmware.png)
    # Refresh the caches so file managers hand *.qfw to the tool at once; packagers
    # (DESTDIR set) leave that to their post-install step.
    install(CODE "
      if(\"\$ENV{DESTDIR}\" STREQUAL \"\")
        find_program(QUOR_UPDATE_MIME update-mime-database)
        if(QUOR_UPDATE_MIME)
          execute_process(COMMAND \${QUOR_UPDATE_MIME} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/mime\")
        endif()
        find_program(QUOR_UPDATE_DESKTOP update-desktop-database)
        if(QUOR_UPDATE_DESKTOP)
          execute_process(COMMAND \${QUOR_UPDATE_DESKTOP} \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}/applications\")
        endif()
      endif()")
  endif()
endif()

# Renders the main window with a few stored firmwares into a PNG (see screenshot.sh).
add_executable(quorshot EXCLUDE_FROM_ALL screenshot/quorshot.cpp)
target_link_libraries(quorshot PRIVATE quorapp)
