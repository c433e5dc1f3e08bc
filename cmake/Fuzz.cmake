# -DFUZZ=ON with clang: everything is built with libFuzzer's coverage
# instrumentation and AddressSanitizer + UndefinedBehaviorSanitizer, and
# tests/fuzz adds a libFuzzer binary per target. Other compilers, or FUZZ off,
# still build each target as a corpus replay that CTest runs.
option(FUZZ "Build the libFuzzer targets (needs clang)" OFF)
set(FUZZ_ENGINE OFF)
if(FUZZ)
  if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
    set(FUZZ_ENGINE ON)
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined,float-cast-overflow
                        -fno-sanitize-recover=all -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined,float-cast-overflow)
  else()
    message(WARNING "FUZZ=ON needs clang (CMAKE_CXX_COMPILER=clang++); building the corpus replays only")
  endif()
endif()
