# Runs a libFuzzer target in a fresh work directory:
#   cmake -DFUZZER=... "-DSEEDS=dir|dir" -DDICTIONARY=... -DWORK=dir -DMODE=replay|fuzz
#         [-DSECONDS=n] -P run_fuzzer.cmake
# replay: every seed once (-runs=0). fuzz: a bounded, seeded run that writes
# what it finds to WORK/corpus and any failing input to WORK/.
string(REPLACE "|" ";" seed_dirs "${SEEDS}")
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK}/seeds ${WORK}/corpus)

# Only scenario-like files are seeds: a directory of test scenarios holds
# package files as well, which are not meant for the parser.
set(count 0)
foreach(dir IN LISTS seed_dirs)
    file(GLOB files LIST_DIRECTORIES false ${dir}/*)
    foreach(file IN LISTS files)
        get_filename_component(name ${file} NAME)
        if(name MATCHES "\\.kpg$")
            continue()
        endif()
        get_filename_component(parent ${dir} NAME)
        file(COPY_FILE ${file} ${WORK}/seeds/${parent}-${name})
        math(EXPR count "${count} + 1")
    endforeach()
endforeach()
# Seeds too large to keep in the tree, made here: nesting far past the
# parser's bound (a table header and a dotted key of 100 000 levels, which
# overflow toml++'s stack unless refused first) and a scenario of more than
# 1 MiB, so that the fuzzer starts at both edges.
string(REPEAT ".a" 100000 levels)
file(WRITE ${WORK}/seeds/generated-deep-table-header.toml "[a${levels}]\n[[step]]\ntransition = 0\n")
file(WRITE ${WORK}/seeds/generated-deep-dotted-key.toml "[[step]]\ntransition = 0\na${levels} = 1\n")
string(REPEAT "# padding to reach past 1 MiB\n" 40000 padding)
file(WRITE ${WORK}/seeds/generated-over-one-mib.toml "[[step]]\ntransition = 0\n${padding}")
math(EXPR count "${count} + 3")
message(STATUS "${count} seed inputs")

# Inputs up to 1.25 MiB, past the parser's 1 MiB bound, in both modes.
set(common -artifact_prefix=${WORK}/ -timeout=5 -rss_limit_mb=1024 -max_len=1310720
    -print_final_stats=1)
if(MODE STREQUAL "replay")
    set(command ${FUZZER} ${common} -runs=0 ${WORK}/seeds)
    set(limit 100)
else()
    set(command ${FUZZER} ${common} -seed=1 -max_total_time=${SECONDS}
        -dict=${DICTIONARY} ${WORK}/corpus ${WORK}/seeds)
    math(EXPR limit "${SECONDS} + 100")
endif()
execute_process(COMMAND ${command} RESULT_VARIABLE result ERROR_VARIABLE log TIMEOUT ${limit})
string(REGEX MATCHALL "stat::[a-z_]+: *[0-9]+" stats "${log}")
string(REGEX MATCH "#[0-9]+[ \t]+DONE[^\n]*" done "${log}")
file(GLOB corpus LIST_DIRECTORIES false ${WORK}/corpus/*)
list(LENGTH corpus corpus_size)
message(STATUS "${done}")
message(STATUS "${stats}; new corpus entries: ${corpus_size}")
if(NOT result STREQUAL "0")
    file(GLOB artifacts ${WORK}/crash-* ${WORK}/leak-* ${WORK}/timeout-* ${WORK}/oom-*
        ${WORK}/slow-unit-*)
    message(FATAL_ERROR "the fuzzer failed (${result}); failing input: ${artifacts}\n"
        "Keep it in tests/fuzz/corpus/scenario_parser/ and add a parser test for it.\n${log}")
endif()
