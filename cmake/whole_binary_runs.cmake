# Every test binary also runs whole in one process: once in declaration order and
# shuffled with three fixed seeds, so that state one test leaves behind cannot
# hide behind the one-process-per-test runs of gtest_discover_tests.
set(VQ_WHOLE_RUN_SEEDS 1 7 42)
file(GLOB _vq_whole_dirs LIST_DIRECTORIES true ${CMAKE_SOURCE_DIR}/tests/*)
foreach(_dir ${_vq_whole_dirs})
  get_filename_component(_sub ${_dir} NAME)
  if(NOT TARGET ${_sub}_tests)
    continue()
  endif()
  add_test(NAME ${_sub}.whole.in_order COMMAND ${_sub}_tests)
  set_tests_properties(${_sub}.whole.in_order PROPERTIES LABELS "${_sub};whole")
  foreach(_seed ${VQ_WHOLE_RUN_SEEDS})
    add_test(NAME ${_sub}.whole.shuffled_${_seed}
             COMMAND ${_sub}_tests --gtest_shuffle --gtest_random_seed=${_seed})
    set_tests_properties(${_sub}.whole.shuffled_${_seed} PROPERTIES LABELS "${_sub};whole")
  endforeach()
endforeach()
