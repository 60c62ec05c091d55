# The fuzz build: clang on the host with libFuzzer, address and
# undefined-behaviour sanitizers.  Everything (product code, the emulated
# machine, tools) is compiled with coverage and the sanitizers, so a fault in
# a library shows in the target that drives it.
#
#   fuzz_target(NAME SOURCES... LIBS ... [CORPUS dir...])
#       A libFuzzer executable NAME_fuzz with the shared fuzz support,
#       registered with CTest as fuzz.NAME: a bounded run (FW_FUZZ_SECONDS) over the
#       seeds the target writes for itself after each build (see
#       tests/fuzz/fuzz_support.h) and any CORPUS directories.  A crash,
#       sanitizer report, assertion or broken invariant fails the test and
#       leaves the input in the build's fuzz/artifacts directory.  A no-op
#       in the other builds.

option(FW_FUZZ "Build the libFuzzer targets (clang, address and undefined-behaviour sanitizers)" OFF)
set(FW_FUZZ_SECONDS 15 CACHE STRING "Seconds each fuzz target runs under CTest")
# A fixed seed and run count make the CTest run the same sequence on every
# machine (a slow one runs a prefix of it), so a pass here is a pass in CI;
# open-ended fuzzing is run by hand with other seeds.
set(FW_FUZZ_SEED 1 CACHE STRING "libFuzzer seed of the CTest runs")
set(FW_FUZZ_RUNS 30000 CACHE STRING "Inputs each fuzz target runs under CTest")

if(FW_FUZZ)
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "the fuzz build needs clang (libFuzzer); use the fuzz preset")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

function(fuzz_target NAME)
  if(NOT FW_FUZZ)
    return()
  endif()
  cmake_parse_arguments(FZ "" "" "SOURCES;LIBS;CORPUS" ${ARGN})
  set(exe ${NAME}_fuzz)
  add_executable(${exe} ${FZ_SOURCES} ${FZ_UNPARSED_ARGUMENTS})
  target_link_libraries(${exe} PRIVATE fw_host_flags ${FZ_LIBS} fw_fuzz_support)
  target_link_options(${exe} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${exe} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz/bin)

  set(work ${CMAKE_BINARY_DIR}/fuzz)
  set(seeds ${work}/seeds/${NAME})
  set(corpus ${work}/corpus/${NAME})
  file(MAKE_DIRECTORY ${corpus} ${work}/artifacts)
  # The target writes its own seeds: they follow the target's code.
  add_custom_command(TARGET ${exe} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${seeds}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${seeds}
    COMMAND ${CMAKE_COMMAND} -E env FUZZ_WRITE_SEEDS=${seeds} $<TARGET_FILE:${exe}>
    VERBATIM)
  # New inputs go to the first directory; the seeds are read only.
  add_test(NAME fuzz.${NAME}
    COMMAND $<TARGET_FILE:${exe}> -seed=${FW_FUZZ_SEED} -runs=${FW_FUZZ_RUNS} -max_total_time=${FW_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048
      -verbosity=0 -print_final_stats=0 -artifact_prefix=${work}/artifacts/${NAME}-
      ${corpus} ${seeds} ${FZ_CORPUS})
  set_tests_properties(fuzz.${NAME} PROPERTIES TIMEOUT 120 LABELS fuzz)
endfunction()
