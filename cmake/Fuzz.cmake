# bsp_fuzz_target(<name> SOURCE <file> CORPUS <dir> [LIBS ...])
# With BSPADAPTEE_BUILD_FUZZ: a libFuzzer binary <name> (clang).
# With BSPADAPTEE_BUILD_TESTS: <name>_replay, the same entry point run over
# every file of the seed corpus as an ordinary test, so a crash found once
# stays fixed.
function(bsp_fuzz_target name)
  cmake_parse_arguments(F "" "SOURCE;CORPUS" "LIBS" ${ARGN})
  if(NOT F_LIBS)
    set(F_LIBS bspadaptee_static)
  endif()
  if(BSPADAPTEE_BUILD_FUZZ)
    add_executable(${name} ${F_SOURCE})
    target_link_libraries(${name} PRIVATE ${F_LIBS} bsp_warnings)
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  endif()
  if(BSPADAPTEE_BUILD_TESTS)
    add_executable(${name}_replay ${F_SOURCE} ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(${name}_replay PRIVATE ${F_LIBS} bsp_warnings)
    target_include_directories(${name}_replay PRIVATE ${PROJECT_SOURCE_DIR})
    add_test(NAME ${name}_replay COMMAND ${name}_replay ${F_CORPUS})
    set_tests_properties(${name}_replay PROPERTIES TIMEOUT 120)
  endif()
endfunction()
