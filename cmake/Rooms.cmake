# bsp_add_rooms(): adds every subfolder of the current folder that holds a
# CMakeLists.txt, in name order, so a new room needs no edit here.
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
