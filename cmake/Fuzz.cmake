# The libFuzzer build (VEMRA_FUZZ=ON). Everything compiled in it carries
# coverage instrumentation, AddressSanitizer and UBSan (which aborts on the
# first report); the fuzz targets in fuzz/ add libFuzzer's main.
if(NOT VEMRA_FUZZ)
  return()
endif()
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR CMAKE_CXX_COMPILER_VERSION VERSION_LESS 16)
  message(FATAL_ERROR
    "VEMRA_FUZZ needs clang 16 or later (Debian: clang-16 libclang-rt-16-dev); "
    "configure with CC=clang-16 CXX=clang++-16 (scripts/run-fuzzers does)")
endif()
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  # libstdc++ 12 declares std::expected only when __cpp_concepts >= 202002L.
  # Clang 16 to 18 implement the feature it relies on (conditionally trivial
  # special member functions) but still announce 201907L.
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-D__cpp_concepts=202002L>
                      $<$<COMPILE_LANGUAGE:CXX>:-Wno-macro-redefined>)
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                    -fno-omit-frame-pointer -g)
add_link_options(-fsanitize=address,undefined)
