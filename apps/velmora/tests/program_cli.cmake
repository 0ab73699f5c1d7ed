# Runs the built program (-DVELMORA=path) and checks exit statuses and output streams.

function(run_case name expected_rc)
  execute_process(COMMAND ${VELMORA} ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc STREQUAL expected_rc)
    message(FATAL_ERROR "${name}: exit status ${rc}, expected ${expected_rc}\nstdout:\n${out}\nstderr:\n${err}")
  endif()
  set(out "${out}" PARENT_SCOPE)
  set(err "${err}" PARENT_SCOPE)
endfunction()

function(expect_prefix name text prefix)
  string(FIND "${text}" "${prefix}" at)
  if(NOT at EQUAL 0)
    message(FATAL_ERROR "${name}: expected text starting with\n${prefix}\ngot\n${text}")
  endif()
endfunction()

set(first_line "velmora — photo library + raw developer\n\nUSAGE: velmora [OPTIONS]")

run_case("--help" 0 --help --bogus)
expect_prefix("--help" "${out}" "${first_line}")
if(NOT err STREQUAL "")
  message(FATAL_ERROR "--help wrote to stderr: ${err}")
endif()
set(usage "${out}")

run_case("-h" 0 -h)
if(NOT out STREQUAL usage)
  message(FATAL_ERROR "-h and --help print different texts")
endif()

run_case("--version" 0 --version)
if(NOT out STREQUAL "velmora 0.1.0\n")
  message(FATAL_ERROR "--version printed '${out}'")
endif()

run_case("unknown option" 2 --bogus --help)
if(NOT out STREQUAL "")
  message(FATAL_ERROR "unknown option wrote to stdout: ${out}")
endif()
if(NOT err STREQUAL "velmora: unknown option `--bogus`\n\n${usage}\n")
  message(FATAL_ERROR "unknown option message:\n${err}")
endif()

# The warning is a log record on standard error; --version then ends the program.
run_case("bad --control" 0 --control 99999 --version)
string(FIND "${err}" " WARN  [main] velmora: --control \"99999\" is not a port number; no control server\n" at)
if(at EQUAL -1)
  message(FATAL_ERROR "bad --control: no warning on stderr:\n${err}")
endif()
