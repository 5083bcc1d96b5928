# Sanitizer and fuzzing builds. The flags are set for the whole directory tree rather than per
# target, so that they reach the JUCE module code compiled into the plug-in's shared code, the
# wrappers, the tests, the host test and the benchmarks alike: a half-instrumented program misses
# errors in the uninstrumented half (and ThreadSanitizer reports false races there).
#
#   -DQUENDRAL_SANITIZE=address,undefined   AddressSanitizer (with leak checks) and UBSan
#   -DQUENDRAL_SANITIZE=thread              ThreadSanitizer
#   -DQUENDRAL_FUZZ=ON                      libFuzzer targets in fuzz/ (clang), with address,undefined
#                                           unless QUENDRAL_SANITIZE names others

set(QUENDRAL_SANITIZE "" CACHE STRING "Sanitizers for every target: address, undefined, address,undefined or thread")
option(QUENDRAL_FUZZ "Build the libFuzzer targets in fuzz/ (needs clang)" OFF)

if(QUENDRAL_FUZZ AND QUENDRAL_SANITIZE STREQUAL "")
    set(QUENDRAL_SANITIZE "address,undefined")
endif()

if(QUENDRAL_SANITIZE STREQUAL "")
    return()
endif()

string(REPLACE "," ";" quendral_sanitizer_list "${QUENDRAL_SANITIZE}")
foreach(sanitizer IN LISTS quendral_sanitizer_list)
    if(NOT sanitizer MATCHES "^(address|undefined|thread)$")
        message(FATAL_ERROR "QUENDRAL_SANITIZE: unknown sanitizer '${sanitizer}' (address, undefined or thread)")
    endif()
endforeach()
if("thread" IN_LIST quendral_sanitizer_list AND "address" IN_LIST quendral_sanitizer_list)
    message(FATAL_ERROR "QUENDRAL_SANITIZE: thread and address cannot be combined in one build")
endif()

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang|GNU")
    message(FATAL_ERROR "Sanitizer builds need clang or GCC")
endif()
if(QUENDRAL_FUZZ AND NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    message(FATAL_ERROR "QUENDRAL_FUZZ needs clang (configure with -DCMAKE_CXX_COMPILER=clang++)")
endif()

set(quendral_sanitizer_flags "-fsanitize=${QUENDRAL_SANITIZE}" -fno-omit-frame-pointer)

# Line tables are enough for readable reports and cost far less to compile than full debug info.
if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    list(APPEND quendral_sanitizer_flags -gline-tables-only)
else()
    list(APPEND quendral_sanitizer_flags -g1)
endif()

# Undefined behaviour is left recoverable so that the runtime's suppression file can excuse the
# framework's known cases; UBSAN_OPTIONS=halt_on_error=1 (set by the Makefile) stops on the rest.

add_compile_options(${quendral_sanitizer_flags})
add_link_options("-fsanitize=${QUENDRAL_SANITIZE}")

# Coverage feedback for the whole program; only the fuzz executables link libFuzzer's main.
if(QUENDRAL_FUZZ)
    add_compile_options(-fsanitize=fuzzer-no-link)
    add_link_options(-fsanitize=fuzzer-no-link)
endif()

message(STATUS "Quendral: sanitizers ${QUENDRAL_SANITIZE}")
