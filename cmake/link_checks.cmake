# One small program per library that links every object file of the library
# (--whole-archive) with only the libraries below it. A call into a higher layer
# leaves a symbol undefined and the build fails, naming it.
function(vq_add_link_check lib)
  get_target_property(_type vq_${lib} TYPE)
  if(NOT _type STREQUAL "STATIC_LIBRARY")
    return()
  endif()
  add_executable(link_check_${lib} ${CMAKE_SOURCE_DIR}/tools/link_check_main.cpp)
  target_link_libraries(link_check_${lib} PRIVATE -Wl,--whole-archive vq_${lib} -Wl,--no-whole-archive vq_${lib})
endfunction()
