# Shared compile settings and helpers for every target of the project.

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

add_library(vm_options INTERFACE)
target_compile_options(vm_options INTERFACE ${VM_WARNINGS} ${VM_FLOAT_FLAGS})
target_compile_definitions(vm_options INTERFACE $<$<OR:$<BOOL:${VM_SANITIZE}>,$<BOOL:${VM_FUZZ}>>:_GLIBCXX_ASSERTIONS>)
if(VM_SANITIZE)
  target_compile_options(vm_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(vm_options INTERFACE -fsanitize=address,undefined)
endif()
if(VM_FUZZ)
  target_compile_options(vm_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  target_link_options(vm_options INTERFACE -fsanitize=address,undefined)
endif()

# vm_library(<name> SOURCES ... [DEPS ...] [PRIVATE_DEPS ...])
# Builds libs/<name> as target vm_<name> with public headers under include/.
function(vm_library name)
  cmake_parse_arguments(A "" "" "SOURCES;DEPS;PRIVATE_DEPS" ${ARGN})
  add_library(vm_${name} STATIC ${A_SOURCES})
  target_include_directories(vm_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include)
  target_link_libraries(vm_${name} PUBLIC vm_options ${A_DEPS} PRIVATE ${A_PRIVATE_DEPS})
endfunction()

# vm_test(<name> SOURCES ... [DEPS ...])
# One GoogleTest executable, its cases registered with CTest one by one.
# Tests find the shared samples through VM_SAMPLES_DIR.
set(VM_SAMPLES_DIR "${CMAKE_SOURCE_DIR}/../shared/samples" CACHE PATH "Folder of real sample files for tests")
function(vm_test name)
  if(NOT VM_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE vm_options ${A_DEPS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VM_SAMPLES_DIR="${VM_SAMPLES_DIR}")
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES ENVIRONMENT "VM_SAMPLES_DIR=${VM_SAMPLES_DIR}")
endfunction()
