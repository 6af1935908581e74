# Included by the top-level build: links every fuzz target into the fuzz replay
# test (tests/fuzz), which runs each corpus and crash input through it.
if(TARGET fuzz_tests)
  file(GLOB VQ_FUZZ_TARGET_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/fuzz/targets/*.cpp)
  target_sources(fuzz_tests PRIVATE ${VQ_FUZZ_TARGET_SOURCES} ${CMAKE_SOURCE_DIR}/fuzz/harness.cpp)
  target_include_directories(fuzz_tests PRIVATE ${CMAKE_SOURCE_DIR}/fuzz)
  target_compile_definitions(fuzz_tests PRIVATE VQ_FUZZ_INPUTS="${CMAKE_SOURCE_DIR}/fuzz")
endif()
