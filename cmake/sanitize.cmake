# The sanitizer builds (the asan and fuzz presets, through QUORVANE_SANITIZE):
# AddressSanitizer and UndefinedBehaviorSanitizer over every target of the
# tree, C and C++, any report fatal. The fuzz targets' coverage
# instrumentation goes with them; each fuzz target links libFuzzer itself.
if(NOT QUORVANE_SANITIZE)
  return()
endif()
set(sanitizers address,undefined)
if(QUORVANE_BUILD_FUZZERS)
  set(sanitizers fuzzer-no-link,${sanitizers})
endif()
add_compile_options(-fsanitize=${sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=all)
add_link_options(-fsanitize=address,undefined)
