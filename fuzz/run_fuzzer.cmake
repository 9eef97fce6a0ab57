# Runs one fuzz target for SECONDS from the seed corpus SEEDS. New inputs go to the empty
# directory SCRATCH (libFuzzer writes into its first corpus directory only), so the seeds in
# the repo stay as they are; a crash leaves its input beside SCRATCH and fails the test.
file(REMOVE_RECURSE "${SCRATCH}")
file(MAKE_DIRECTORY "${SCRATCH}")
execute_process(
  COMMAND "${FUZZER}" -max_total_time=${SECONDS} -rss_limit_mb=1024 -timeout=10
          -print_final_stats=1 "-artifact_prefix=${SCRATCH}-" "${SCRATCH}" "${SEEDS}"
  RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${FUZZER} failed: ${status}")
endif()
