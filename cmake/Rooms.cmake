# The library's rooms, bottom up. This is the one list: the top level adds
# them in this order, and tests/, bench/ and fuzz/ add their room folders by
# the last part of each name (adaptee/tt -> tests/tt).
set(BSP_LIBRARY_ROOMS platform common ttwire utils records nv adaptee adaptee/tt adaptee/bd adaptee/sirocco)

# bsp_room(<name> SOURCES ... [DEPS <room> ...] [LIBS ...] [HEADER_DIRS <subdir> ...])
#
# One static library bsp_<name> per room, linked to the rooms it names in
# DEPS and to nothing else. Its include path is a staged folder that holds
# links to the room's own headers, at their path from the source root (so
# "adaptee/tt/tt_link.h" reads the same), plus the staged folders of its
# DEPS; the source root is on no room's path, so a header of a room above
# does not resolve and the build refuses it. The exported vocabulary
# (include/) is on every room's path, the adapter facades (include/adapters)
# on the adapter rooms' only.
function(bsp_room name)
  cmake_parse_arguments(R "" "" "SOURCES;DEPS;LIBS;HEADER_DIRS" ${ARGN})
  file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  set(stage ${PROJECT_BINARY_DIR}/rooms/${name})
  foreach(dir . ${R_HEADER_DIRS})
    file(GLOB headers CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/*.h)
    file(MAKE_DIRECTORY ${stage}/${rel}/${dir})
    foreach(header IN LISTS headers)
      get_filename_component(leaf ${header} NAME)
      file(CREATE_LINK ${header} ${stage}/${rel}/${dir}/${leaf} SYMBOLIC)
    endforeach()
  endforeach()

  add_library(bsp_${name} STATIC ${R_SOURCES})
  set_target_properties(bsp_${name} PROPERTIES
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_include_directories(bsp_${name} PUBLIC
    $<BUILD_INTERFACE:${stage}>
    $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>)
  # The adapter facades (include/adapters) are seen by the adapter rooms
  # alone; the vocabulary of include/ by every room.
  if(rel MATCHES "^adaptee(/|$)")
    target_include_directories(bsp_${name} PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include/adapters>)
  endif()
  target_compile_definitions(bsp_${name} PRIVATE BSPADAPTEE_BUILDING)
  set(deps)
  foreach(dep IN LISTS R_DEPS)
    list(APPEND deps bsp_${dep})
  endforeach()
  target_link_libraries(bsp_${name} PUBLIC ${deps} ${R_LIBS} PRIVATE bsp_warnings)
  set_property(GLOBAL APPEND PROPERTY BSP_ROOM_TARGETS bsp_${name})
endfunction()

# bsp_add_room_folders(): in tests/, bench/ or fuzz/, adds the folder of each
# library room that has one, then any other folder with a CMakeLists.txt
# (tools, sim, install and the like), in name order.
macro(bsp_add_room_folders)
  set(_bsp_done)
  foreach(_bsp_room IN LISTS BSP_LIBRARY_ROOMS)
    get_filename_component(_bsp_leaf ${_bsp_room} NAME)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_bsp_leaf}/CMakeLists.txt)
      add_subdirectory(${_bsp_leaf})
    endif()
    list(APPEND _bsp_done ${_bsp_leaf})
  endforeach()
  file(GLOB _bsp_rest LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _bsp_rest)
  foreach(_bsp_dir IN LISTS _bsp_rest)
    if(NOT _bsp_dir IN_LIST _bsp_done AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_bsp_dir}/CMakeLists.txt)
      add_subdirectory(${_bsp_dir})
    endif()
  endforeach()
endmacro()

# bsp_add_rooms(): adds every subfolder of the current folder that holds a
# CMakeLists.txt, in name order (sim/ and tools/).
macro(bsp_add_rooms)
  file(GLOB _bsp_rooms LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _bsp_rooms)
  foreach(_bsp_room IN LISTS _bsp_rooms)
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${_bsp_room}/CMakeLists.txt)
      add_subdirectory(${_bsp_room})
    endif()
  endforeach()
endmacro()
