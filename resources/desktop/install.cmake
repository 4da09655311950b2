# Installation: both programs with their libraries, the action wrapper, the desktop entry with one action per file
# switch, and the same actions as a file-manager service menu. The entries name the programs by the prefix given at
# install time.
include(GNUInstallDirs)
set(NIMBO_DESKTOP_DIR ${CMAKE_CURRENT_LIST_DIR})
# The programs find the tree's shared libraries in a private library folder. Where a program's build folder lies
# as its installed folder does to that library folder, the same relative search path serves both, so nothing
# changes on installation; otherwise installation sets it.
set(NIMBO_PROGRAMS NimboConsoleTool)
set(NIMBO_LIBRARIES platformcommon capi registry inet core)
if(TARGET client)
  list(APPEND NIMBO_PROGRAMS client)
  list(APPEND NIMBO_LIBRARIES zipkit services nimboapp)
endif()
file(RELATIVE_PATH NIMBO_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/nimbo)
foreach(PROGRAM ${NIMBO_PROGRAMS})
  set_target_properties(${PROGRAM} PROPERTIES INSTALL_RPATH "$ORIGIN/${NIMBO_BIN_TO_LIB}")
  get_target_property(PROGRAM_DIR ${PROGRAM} BINARY_DIR)
  file(RELATIVE_PATH PROGRAM_TO_LIB ${PROGRAM_DIR} ${CMAKE_BINARY_DIR}/${NIMBO_LIBDIR})
  if(PROGRAM_TO_LIB STREQUAL NIMBO_BIN_TO_LIB)
    set_target_properties(${PROGRAM} PROPERTIES BUILD_WITH_INSTALL_RPATH ON)
  endif()
endforeach()
install(TARGETS ${NIMBO_PROGRAMS} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(TARGETS ${NIMBO_LIBRARIES} LIBRARY DESTINATION ${NIMBO_LIBDIR})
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
