# The layers of the tree (platform layers, core, services, the desktop page, the test helpers), each built once and
# linked two ways:
# - NAME, a shared library in <build>/${NIMBO_LIBDIR}, which the tests and the benchmarks link: a change inside a
#   layer compiles that file and relinks that library alone. The libraries find one another by their own place.
# - NAME_static, an archive of the same objects, which the installed programs link (nimbo_link_layers_statically):
#   a program then starts without loading the layers and looking up their symbols across libraries, which costs a
#   short-lived console run or a later desktop start more than its own work.
include(GNUInstallDirs)
set(NIMBO_LIBDIR ${CMAKE_INSTALL_LIBDIR}/nimbo)
# The way from the installed programs' folder to the library folder of their modules (the same from a program's
# folder in the build tree, one level under it, to <build>/${NIMBO_LIBDIR}).
file(RELATIVE_PATH NIMBO_BIN_TO_LIB ${CMAKE_INSTALL_FULL_BINDIR} ${CMAKE_INSTALL_FULL_LIBDIR}/nimbo)
# A change inside a shared layer does not relink the programs and tests that use it (a changed header still
# rebuilds and relinks its users).
set(CMAKE_LINK_DEPENDS_NO_SHARED ON)
# The archives name the objects of the build folder instead of copying them (none of them is installed), so making
# one after a change takes no time.
foreach(LANG C CXX)
  set(CMAKE_${LANG}_ARCHIVE_CREATE "<CMAKE_AR> qcT <TARGET> <LINK_FLAGS> <OBJECTS>")
  set(CMAKE_${LANG}_ARCHIVE_APPEND "<CMAKE_AR> qT <TARGET> <LINK_FLAGS> <OBJECTS>")
endforeach()
# gold links a program carrying the layers in a fraction of the default linker's time; where the compiler does not
# offer it, or the build names a linker of its own, the default serves.
option(NIMBO_GOLD "Link with gold where the compiler offers it" ON)
if(NIMBO_GOLD AND NOT "${CMAKE_EXE_LINKER_FLAGS} ${CMAKE_SHARED_LINKER_FLAGS}" MATCHES "-fuse-ld=")
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=gold NIMBO_HAVE_GOLD)
  if(NIMBO_HAVE_GOLD)
    add_link_options(-fuse-ld=gold)
  endif()
endif()

# nimbo_add_library(NAME SOURCE...)
function(nimbo_add_library NAME)
  add_library(${NAME} SHARED ${ARGN})
  set_target_properties(${NAME} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/${NIMBO_LIBDIR}
                        INSTALL_RPATH "$ORIGIN" BUILD_WITH_INSTALL_RPATH ON NIMBO_LAYER ON)
  add_library(${NAME}_static STATIC EXCLUDE_FROM_ALL $<TARGET_OBJECTS:${NAME}>)
  set_target_properties(${NAME}_static PROPERTIES AUTOMOC OFF AUTOUIC OFF AUTORCC OFF)
  # The archive takes what its layer asks of its users once the layer's folder has said it all (its CMakeLists adds
  # libraries and include folders after this call, some of them known in that folder alone). The layers it links
  # are made before it, as the folders come in order.
  _nimbo_at_end(${CMAKE_CURRENT_SOURCE_DIR} _nimbo_archive_usage ${NAME})
endfunction()

# nimbo_link_layers_statically(PROGRAM...)
# The programs link the archives of the layers they name instead of the shared libraries, with the same usage
# requirements.
function(nimbo_link_layers_statically)
  foreach(PROGRAM ${ARGN})
    _nimbo_at_end(${CMAKE_SOURCE_DIR} _nimbo_link_archives ${PROGRAM})
  endforeach()
endfunction()

# Calls FUNCTION with the target NAME at the end of the folder DIR (a deferred call would read its arguments only
# then).
function(_nimbo_at_end DIR FUNCTION NAME)
  cmake_language(EVAL CODE "cmake_language(DEFER DIRECTORY [[${DIR}]] CALL ${FUNCTION} [[${NAME}]])")
endfunction()

# The archive of a layer in place of the layer in one link item, also inside $<LINK_ONLY:...>; other items as they
# are.
function(_nimbo_archive_item ITEM RESULT)
  set(NAME "${ITEM}")
  set(WRAPPED OFF)
  if(ITEM MATCHES "^\\$<LINK_ONLY:([^<>]+)>$")
    set(NAME "${CMAKE_MATCH_1}")
    set(WRAPPED ON)
  endif()
  if(TARGET "${NAME}")
    get_target_property(LAYER "${NAME}" NIMBO_LAYER)
    if(LAYER)
      set(NAME "${NAME}_static")
    endif()
  endif()
  if(WRAPPED)
    set(NAME "$<LINK_ONLY:${NAME}>")
  endif()
  set(${RESULT} "${NAME}" PARENT_SCOPE)
endfunction()

function(_nimbo_archive_items RESULT)
  set(ITEMS "")
  foreach(ITEM ${ARGN})
    _nimbo_archive_item("${ITEM}" MAPPED)
    list(APPEND ITEMS "${MAPPED}")
  endforeach()
  set(${RESULT} "${ITEMS}" PARENT_SCOPE)
endfunction()

function(_nimbo_archive_usage NAME)
  foreach(PROPERTY INCLUDE_DIRECTORIES SYSTEM_INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS LINK_OPTIONS
                   LINK_DIRECTORIES)
    get_target_property(VALUE ${NAME} INTERFACE_${PROPERTY})
    if(VALUE)
      set_property(TARGET ${NAME}_static PROPERTY INTERFACE_${PROPERTY} "${VALUE}")
    endif()
  endforeach()
  # An archive brings its layer's private libraries to the program's link too.
  get_target_property(PUBLIC_LIBS ${NAME} INTERFACE_LINK_LIBRARIES)
  get_target_property(ALL_LIBS ${NAME} LINK_LIBRARIES)
  if(NOT PUBLIC_LIBS)
    set(PUBLIC_LIBS "")
  endif()
  if(NOT ALL_LIBS)
    set(ALL_LIBS "")
  endif()
  set(PRIVATE_LIBS ${ALL_LIBS})
  if(PUBLIC_LIBS)
    list(REMOVE_ITEM PRIVATE_LIBS ${PUBLIC_LIBS})
  endif()
  _nimbo_archive_items(PUBLIC_ARCHIVES ${PUBLIC_LIBS})
  _nimbo_archive_items(PRIVATE_ARCHIVES ${PRIVATE_LIBS})
  target_link_libraries(${NAME}_static PUBLIC ${PUBLIC_ARCHIVES} PRIVATE ${PRIVATE_ARCHIVES})
endfunction()

function(_nimbo_link_archives PROGRAM)
  get_target_property(LIBS ${PROGRAM} LINK_LIBRARIES)
  if(LIBS)
    _nimbo_archive_items(ARCHIVES ${LIBS})
    set_property(TARGET ${PROGRAM} PROPERTY LINK_LIBRARIES "${ARCHIVES}")
  endif()
endfunction()
