# KN_SANITIZE=address,undefined builds everything (our code and tests) with those sanitizers.
if(KN_SANITIZE)
  add_compile_options(-fsanitize=${KN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KN_SANITIZE})
endif()

# KN_FUZZ builds every library with libFuzzer's coverage hooks; only the harnesses link
# the fuzzer's driver.
if(KN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
