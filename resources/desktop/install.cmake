# Installation: both programs, the action wrapper, the desktop entry with one action per file switch, and the same
# actions as a file-manager service menu. The entries name the programs by the prefix given at install time.
include(GNUInstallDirs)
set(NIMBO_DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})
# The installed programs carry the layers in themselves; the desktop program's PDF module lies in the library
# folder, where it looks for it.
set(NIMBO_PROGRAMS NimboConsoleTool)
if(TARGET client)
  list(APPEND NIMBO_PROGRAMS client)
endif()
nimbo_link_layers_statically(${NIMBO_PROGRAMS})
install(TARGETS ${NIMBO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET client)
  install(TARGETS nimbopdf LIBRARY DESTINATION ${NIMBO_LIBDIR})
endif()
install(PROGRAMS ${NIMBO_DESKTOP_DIR}/nimbo-client-action DESTINATION ${CMAKE_INSTALL_BINDIR})
install(CODE "
  set(bindir \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}\")
  set(share \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_DATADIR}\")
  foreach(pair \"nimbo-client.desktop.in|applications/nimbo-client.desktop\"
               \"nimbo-client-servicemenu.desktop.in|kio/servicemenus/nimbo-client.desktop\")
    string(REPLACE \"|\" \";\" parts \"\${pair}\")
    list(GET parts 0 template)
    list(GET parts 1 target)
    file(READ \"${NIMBO_DESKTOP_DIR}/\${template}\" text)
    string(REPLACE \"@BINDIR@\" \"\${bindir}\" text \"\${text}\")
    get_filename_component(folder \"\${share}/\${target}\" DIRECTORY)
    file(MAKE_DIRECTORY \"\${folder}\")
    message(STATUS \"Installing: \${share}/\${target}\")
    file(WRITE \"\${share}/\${target}\" \"\${text}\")
    file(CHMOD \"\${share}/\${target}\" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  endforeach()
")
if(EXISTS ${CMAKE_SOURCE_DIR}/resources/icons/icon_qv_48.png)
  install(FILES ${CMAKE_SOURCE_DIR}/resources/icons/icon_qv_48.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/48x48/apps RENAME nimbo-client.png)
endif()
