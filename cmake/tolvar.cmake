# tolvar_layer_tests(<layer> <sources...>): one test binary per layer, each test
# registered with ctest on its own so `ctest -j` spreads them over the cores.
function(tolvar_layer_tests layer)
  set(target ${layer}_test)
  add_executable(${target} ${ARGN})
  target_link_libraries(${target} PRIVATE tolvar_${layer} GTest::gtest GTest::gmock GTest::gtest_main)
  gtest_discover_tests(${target} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
                       PROPERTIES ENVIRONMENT "TOLVAR_NO_LOOKUPS=1" TIMEOUT 300 LABELS ${layer})
endfunction()

# tolvar_bench(<name> <source> <libs...>): one Google Benchmark binary, built
# with the rest and run by `make bench`.
function(tolvar_bench name source)
  add_executable(${name} ${source})
  target_link_libraries(${name} PRIVATE ${ARGN} benchmark::benchmark)
endfunction()
