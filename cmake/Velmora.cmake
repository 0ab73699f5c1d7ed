# Shared compile settings and helpers for every target of the project.
set(VM_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})

set(VM_WARNINGS -Wall -Wextra -Wpedantic)
# Floating point is computed in the order written: stored hashes and tests compare floats exactly.
set(VM_FLOAT_FLAGS -ffp-contract=off -fno-fast-math)

if(NOT CMAKE_BUILD_TYPE)
  set(CMAKE_BUILD_TYPE Release CACHE STRING "Build type" FORCE)
endif()
# Asserts stay on in every build type.
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELEASE "${CMAKE_CXX_FLAGS_RELEASE}")
string(REPLACE "-DNDEBUG" "" CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELWITHDEBINFO}")
string(REPLACE "-DNDEBUG" "" CMAKE_C_FLAGS_RELEASE "${CMAKE_C_FLAGS_RELEASE}")
set(CMAKE_CXX_FLAGS_RELEASE "-O2")
# The sanitizer tree (RelWithDebInfo) is built with function names and line tables only (-g1): its reports
# name function, file and line, inlined frames included, and each of its statically linked test executables
# is a fraction of its size with full debug information (36 GB for the whole tree with -g).
if(VM_SANITIZE)
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O2 -g1")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O2 -g1")
endif()
# The libFuzzer tree (RelWithDebInfo) is built with line tables only: the fuzzers need the coverage
# instrumentation and the sanitizers, and their stack traces name function, file and line, without the
# cost of full debug information. VM_FUZZ_OPT is its optimisation level: 1 for fuzzing runs; CI's
# few-second smoke builds at 0, which compiles the tree faster.
set(VM_FUZZ_OPT 1 CACHE STRING "Optimisation level of the libFuzzer tree (0 or 1)")
if(VM_FUZZ)
  if(NOT VM_FUZZ_OPT MATCHES "^[01]$")
    message(FATAL_ERROR "VM_FUZZ_OPT must be 0 or 1, not ${VM_FUZZ_OPT}")
  endif()
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "-O${VM_FUZZ_OPT} -gline-tables-only")
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "-O${VM_FUZZ_OPT} -gline-tables-only")
endif()

# Every tree links with lld when the compiler can use it (it is installed with clang): it links the large
# instrumented executables of the libFuzzer tree and the test tree's executables in less processor time
# and memory than GNU ld. Without it the compiler's default linker links.
option(VM_LLD "Link with lld when the compiler can use it" ON)
if(VM_LLD)
  include(CheckLinkerFlag)
  check_linker_flag(CXX -fuse-ld=lld VM_HAVE_LLD)
  if(VM_HAVE_LLD)
    add_link_options(-fuse-ld=lld)
  endif()
endif()

# Links of executables under the sanitizers need gigabytes each (the default below holds the largest fuzz
# target's unoptimised link), and an unoptimised tree's more than an optimised one's: Ninja runs
# at most as many at once as physical memory holds at VM_LINK_MEMORY_MB each, whatever the job count, so a
# build with many jobs cannot run out of memory linking.
if(VM_FUZZ OR VM_SANITIZE)
  set(VM_LINK_MEMORY_MB 4096 CACHE STRING "Memory one link of an instrumented executable may take (MiB)")
  cmake_host_system_information(RESULT vm_memory_mb QUERY TOTAL_PHYSICAL_MEMORY)
  math(EXPR vm_links "${vm_memory_mb} / ${VM_LINK_MEMORY_MB}")
  if(vm_links LESS 1)
    set(vm_links 1)
  endif()
  set_property(GLOBAL APPEND PROPERTY JOB_POOLS vm_link=${vm_links})
  set(CMAKE_JOB_POOL_LINK vm_link)
endif()

# ccache, when installed, launches the compilers. Its base_dir is the source folder, so the paths it
# hashes are relative to it and a fresh clone elsewhere reuses what an earlier clone compiled. With
# debug information the object also records the build folder: the prefix map makes that relative too.
option(VM_CCACHE "Compile through ccache when it is installed" ON)
if(VM_CCACHE AND NOT CMAKE_CXX_COMPILER_LAUNCHER)
  find_program(VM_CCACHE_PROGRAM ccache)
  if(VM_CCACHE_PROGRAM)
    # Compiles that use a precompiled header are cached only when ccache may ignore the header's own
    # record of the macros and the time it was made.
    set(vm_launcher env CCACHE_BASEDIR=${CMAKE_SOURCE_DIR} CCACHE_SLOPPINESS=pch_defines,time_macros
                    ${VM_CCACHE_PROGRAM})
    set(CMAKE_CXX_COMPILER_LAUNCHER ${vm_launcher})
    set(CMAKE_C_COMPILER_LAUNCHER ${vm_launcher})
    add_compile_options(-fdebug-prefix-map=${CMAKE_SOURCE_DIR}=.)
  endif()
endif()

# Warnings are errors where CI asks for it (the Makefile turns this on for the sanitizer and fuzz trees
# when CI=true; the test tree keeps the same flags and CI fails it on a warning in the build output).
option(VM_WERROR "Treat compiler warnings as errors" OFF)

add_library(vm_options INTERFACE)
target_compile_options(vm_options INTERFACE ${VM_WARNINGS} ${VM_FLOAT_FLAGS})
if(VM_WERROR)
  target_compile_options(vm_options INTERFACE -Werror)
endif()
target_compile_definitions(vm_options INTERFACE $<$<OR:$<BOOL:${VM_SANITIZE}>,$<BOOL:${VM_FUZZ}>>:_GLIBCXX_ASSERTIONS>)
if(VM_SANITIZE)
  target_compile_options(vm_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vm_options INTERFACE -fsanitize=address,undefined)
  # g++ 12 with the sanitizers reports optional and variant members as maybe-uninitialized where
  # they are not (xmp_map.cpp's regions): a warning there, not an error, even under VM_WERROR.
  target_compile_options(vm_options INTERFACE $<$<CXX_COMPILER_ID:GNU>:-Wno-error=maybe-uninitialized>)
  # Every test CTest runs in this tree, and every program a test starts, reads LeakSanitizer's options
  # from the environment CTest gives it: the suppressions of leaks inside system libraries (lsan.supp says
  # which). Options the user set come after them and win; a test that sets LSAN_OPTIONS itself keeps its
  # own.
  # The runtime's __tls_get_addr interceptor (g++ 12's and clang 15's) takes a dynamic TLS block that
  # malloc happened to place 16 bytes into a page for one with the header of a C library older than
  # 2.25, and reads a start and size out of the heap in front of it: the leak check at exit then reads
  # that range and dies ("Tracer caught signal 11", exit 1) with nothing leaked. The interceptor is off.
  set(vm_lsan_options "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:intercept_tls_get_addr=0")
  set(vm_sanitizer_env ${CMAKE_BINARY_DIR}/sanitizer_env.cmake)
  file(WRITE ${vm_sanitizer_env}
       "if(DEFINED ENV{LSAN_OPTIONS})\n"
       "  set(ENV{LSAN_OPTIONS} \"${vm_lsan_options}:\$ENV{LSAN_OPTIONS}\")\n"
       "else()\n"
       "  set(ENV{LSAN_OPTIONS} \"${vm_lsan_options}\")\n"
       "endif()\n")
  set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY TEST_INCLUDE_FILES ${vm_sanitizer_env})
endif()

# vm_keep_modules(<target>): in the sanitizer tree, the executable keeps every library it loads until it
# ends (keep_modules.cpp), so that the leak check at exit names the blocks a graphics driver left (the
# OpenGL window's Mesa driver, Vulkan compute on lavapipe, the Vulkan drivers an instance loads) by the
# driver's module, which lsan.supp suppresses. The program uses it, and so does every test executable
# (vm_test_executable): a test that makes a Vulkan instance in its own process (the GPU start, which many
# engine and interface tests reach) loads every driver the system lists.
if(VM_SANITIZE)
  add_library(vm_keep_modules_object OBJECT ${CMAKE_CURRENT_LIST_DIR}/keep_modules.cpp)
  set_target_properties(vm_keep_modules_object PROPERTIES UNITY_BUILD OFF)
endif()
function(vm_keep_modules target)
  if(VM_SANITIZE)
    target_link_libraries(${target} PRIVATE vm_keep_modules_object)
    target_link_options(${target} PRIVATE -Wl,--export-dynamic-symbol=dlclose)
  endif()
endfunction()
if(VM_FUZZ)
  target_compile_options(vm_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(vm_options INTERFACE -fsanitize=address,undefined)
endif()

# vm_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Builds libs/<name> as target vm_<name> with public headers under include/.
# The sources compile in unity batches, as the tests' do: a batch parses the shared headers once. A source
# whose file-local names cannot share a compile with the others is marked SKIP_UNITY_BUILD_INCLUSION.
# In the libFuzzer tree the libraries are shared objects: linked statically, every one of its seventy-odd
# instrumented targets held its own copy of the libraries it reaches (the tree more than a CI machine's
# disk may have free); shared, each library's code is on disk once.
# The libFuzzer tree, unoptimised, spends most of a compile parsing and instantiating what the sources
# include: its batches hold up to 32 sources, the optimised trees' 8.
option(VM_LIB_UNITY "Compile each library's sources in unity batches" ON)
if(VM_FUZZ)
  set(VM_LIB_UNITY_BATCH 32 CACHE STRING "Library sources per unity batch")
else()
  set(VM_LIB_UNITY_BATCH 8 CACHE STRING "Library sources per unity batch")
endif()
if(VM_FUZZ)
  set(VM_LIB_KIND SHARED)
else()
  set(VM_LIB_KIND STATIC)
endif()
# Every compile parses the standard library and fmt headers before its own code: about 100,000 lines, the
# larger part of a small batch's compile. With VM_PCH the libraries share one precompiled header of them
# (pch/library.hpp), and the tests theirs (below). A source with compile options of its own (an optimisation
# level, the maths flags) compiles without it, as a precompiled header serves only compiles with the options
# it was made with. The compiler cache caches compiles that use one (CCACHE_SLOPPINESS above; clang's header
# records no time). The tests' batches, and the libFuzzer tree's, spend less processor time; the optimised
# libraries' compiles, mostly code generation, about as much as without it.
option(VM_PCH "Compile the libraries and tests with shared precompiled headers" ON)
if(VM_PCH)
  add_library(vm_library_pch ${VM_LIB_KIND} ${VM_CMAKE_DIR}/pch/library.cpp)
  target_link_libraries(vm_library_pch PRIVATE vm_options fmt::fmt)
  target_compile_options(vm_library_pch PRIVATE "$<$<CXX_COMPILER_ID:Clang>:SHELL:-Xclang -fno-pch-timestamp>")
  target_precompile_headers(vm_library_pch PRIVATE ${VM_CMAKE_DIR}/pch/library.hpp)
endif()
# Marks the sources of `target` that have compile options of their own to compile without the precompiled
# header, once the calling folder's CMakeLists.txt has set them (a deferred call expands its arguments only
# when it runs, so the target's name is written into it here).
function(vm_pch_skip_own_options target)
  cmake_language(EVAL CODE "cmake_language(DEFER CALL vm_pch_skip_own_options_now ${target})")
endfunction()
function(vm_pch_skip_own_options_now target)
  get_target_property(sources ${target} SOURCES)
  foreach(src IN LISTS sources)
    get_source_file_property(own ${src} COMPILE_OPTIONS)
    if(own)
      set_source_files_properties(${src} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
    endif()
  endforeach()
endfunction()
function(vm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vm_${name} ${VM_LIB_KIND} ${A_SOURCES})
  set_target_properties(vm_${name} PROPERTIES UNITY_BUILD ${VM_LIB_UNITY} UNITY_BUILD_BATCH_SIZE ${VM_LIB_UNITY_BATCH})
  # g++ warns when a class uses a type of an anonymous namespace in a file other than the one compiled, as
  # it would in a header that several units share. In a batch every source is such a file, yet each is
  # still compiled into one unit only.
  if(VM_LIB_UNITY AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    target_compile_options(vm_${name} PRIVATE -Wno-subobject-linkage)
  endif()
  target_include_directories(vm_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(vm_${name} PUBLIC vm_options ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
  if(VM_PCH)
    target_link_libraries(vm_${name} PRIVATE fmt::fmt)
    target_precompile_headers(vm_${name} REUSE_FROM vm_library_pch)
    vm_pch_skip_own_options(vm_${name})
  endif()
endfunction()

include(test_costs)

# vm_test(<name> SOURCES ... [DEPS ...] [APART ...] [LEVEL 0|g|1])
# One GoogleTest executable, registered with CTest as one test that runs every case in one process
# (starting a process per case cost more than the cases). Each case's name prints as it runs, so a
# failing case names itself in CTest's output on failure.
# The test sources are compiled as unity batches (up to 32 sources per compile, which shares the parsing
# of GoogleTest and the libraries' headers) and, in the optimised build, at the executable's LEVEL: the
# product's libraries they test keep their own flags. LEVEL is 0, g or 1 (-O0, -Og, -O1; 1 when not given):
# the cheapest level at which the executable's cases run about as fast as at -O1. A batch compiles faster
# at -Og than at -O1 and faster still at -O0: -O0 is for an executable whose run
# time is the libraries' code or the program's, not its own. Many executables run slower at -O0, some eight
# times (their cases' own loops and the inline functions of the headers they use are left unoptimised), so
# they keep -O1 or take -Og where their cases run as fast at -Og.
# Tests find the shared samples through VM_SAMPLES_DIR: the environment's value when set, else the
# configured folder below. The configured path is compiled into one small object (test_support/), not
# into every test source, so test objects hold no path of the checkout and ccache shares them between
# clones; each test source sees the macro VM_SAMPLES_DIR through a forced include.
set(VM_SAMPLES_DIR "${CMAKE_SOURCE_DIR}/../shared/samples" CACHE PATH "Folder of real sample files for tests")
option(VM_TEST_UNITY "Compile each test executable's sources in unity batches" ON)
set(VM_TEST_UNITY_BATCH 32 CACHE STRING "Test sources per unity batch")
set(VM_TEST_LEVELS 0 g 1)
if(VM_TESTS)
  add_library(vm_test_support STATIC ${CMAKE_CURRENT_LIST_DIR}/test_support/samples_dir.cpp
                                     ${CMAKE_CURRENT_LIST_DIR}/test_support/one_core.cpp)
  target_link_libraries(vm_test_support PRIVATE vm_options)
  target_include_directories(vm_test_support INTERFACE ${CMAKE_CURRENT_LIST_DIR}/test_support)
  target_compile_definitions(vm_test_support PRIVATE VM_SAMPLES_DIR_DEFAULT="${VM_SAMPLES_DIR}")
  # Linked whole into every test executable: its one object registers the wait for detached threads at
  # the executable's end, which nothing calls by name.
  add_library(vm_test_detached_end OBJECT ${CMAKE_CURRENT_LIST_DIR}/test_support/detached_end.cpp)
  target_link_libraries(vm_test_detached_end PRIVATE vm_options vm_base GTest::gtest)
endif()
# The test executables of one LEVEL share one precompiled header (pch/tests.hpp: the libraries' header above,
# GoogleTest and samples_dir.hpp), built once per LEVEL: a precompiled header serves only compiles of its
# optimisation level and code model.
if(VM_TESTS AND VM_PCH)
  foreach(level IN LISTS VM_TEST_LEVELS)
    add_executable(vm_test_pch_${level} ${VM_CMAKE_DIR}/pch/tests.cpp)
    target_link_libraries(vm_test_pch_${level} PRIVATE vm_options vm_test_support fmt::fmt GTest::gtest)
    target_compile_options(vm_test_pch_${level} PRIVATE $<$<CONFIG:Release>:-O${level}>)
    target_precompile_headers(vm_test_pch_${level} PRIVATE ${VM_CMAKE_DIR}/pch/tests.hpp)
  endforeach()
endif()
#
# APART names cases ("Suite.Case") that CTest runs as tests of their own, "<name>.<Case>", beside one test
# of the other cases: a case that takes minutes then runs beside the rest instead of after it, which
# shortens the suite's longest chain on a machine with few cores.
# vm_add_cases(<test> COMMAND ... [APART ...]) registers <test> so; the tests it registered are in
# VM_ADDED_TESTS afterwards.
function(vm_add_cases test)
  cmake_parse_arguments(C "" "" "COMMAND;APART" ${ARGN})
  set(added ${test})
  if(C_APART)
    list(JOIN C_APART ":" apart)
    add_test(NAME ${test} COMMAND ${C_COMMAND} --gtest_filter=-${apart})
    foreach(c IN LISTS C_APART)
      string(REGEX REPLACE "^.*\\." "" case_name ${c})
      add_test(NAME ${test}.${case_name} COMMAND ${C_COMMAND} --gtest_filter=${c})
      list(APPEND added ${test}.${case_name})
    endforeach()
  else()
    add_test(NAME ${test} COMMAND ${C_COMMAND})
  endif()
  vm_cost_tests(${added})
  set(VM_ADDED_TESTS ${added} PARENT_SCOPE)
endfunction()
# vm_test_executable(<name> SOURCES ... [DEPS ...] [OWN_MAIN] [LEVEL 0|g|1]) builds the test executable alone,
# registering no test; OWN_MAIN: one of SOURCES has the main function, instead of GoogleTest's.
function(vm_test_executable name)
  cmake_parse_arguments(A "OWN_MAIN" "LEVEL" "SOURCES;DEPS" ${ARGN})
  if(NOT DEFINED A_LEVEL)
    set(A_LEVEL 1)
  endif()
  if(NOT A_LEVEL IN_LIST VM_TEST_LEVELS)
    message(FATAL_ERROR "${name}: LEVEL must be one of ${VM_TEST_LEVELS}, not ${A_LEVEL}")
  endif()
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vm_options ${A_DEPS} vm_test_support vm_test_detached_end vm_base fmt::fmt
                                        GTest::gtest GTest::gmock)
  if(NOT A_OWN_MAIN)
    target_link_libraries(${name} PRIVATE GTest::gtest_main)
  endif()
  vm_keep_modules(${name})
  target_compile_options(${name} PRIVATE $<$<CONFIG:Release>:-O${A_LEVEL}>)
  if(VM_PCH)
    target_precompile_headers(${name} REUSE_FROM vm_test_pch_${A_LEVEL})
    vm_pch_skip_own_options(${name})
  else()
    target_compile_options(${name} PRIVATE -include ${VM_CMAKE_DIR}/test_support/samples_dir.hpp)
  endif()
  set_target_properties(${name} PROPERTIES UNITY_BUILD ${VM_TEST_UNITY} UNITY_BUILD_BATCH_SIZE ${VM_TEST_UNITY_BATCH})
endfunction()
function(vm_test name)
  if(NOT VM_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "LEVEL" "SOURCES;DEPS;APART" ${ARGN})
  if(DEFINED A_LEVEL)
    set(level LEVEL ${A_LEVEL})
  endif()
  vm_test_executable(${name} SOURCES ${A_SOURCES} DEPS ${A_DEPS} ${level})
  vm_add_cases(${name} COMMAND ${name} --gtest_brief=0 --gtest_color=no APART ${A_APART})
  set(VM_ADDED_TESTS ${VM_ADDED_TESTS} PARENT_SCOPE)
endfunction()
