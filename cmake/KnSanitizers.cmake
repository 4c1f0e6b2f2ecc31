# KN_SANITIZE=address,undefined builds everything (our code and tests) with those sanitizers.
# The undefined-behaviour checks take float-to-integer conversions out of range too, which
# "undefined" leaves out.
if(KN_SANITIZE)
  set(kn_sanitizers ${KN_SANITIZE})
  if(KN_SANITIZE MATCHES "undefined")
    string(APPEND kn_sanitizers ",float-cast-overflow")
  endif()
  add_compile_options(-fsanitize=${kn_sanitizers} -fno-omit-frame-pointer -fno-sanitize-recover=undefined,float-cast-overflow)
  add_link_options(-fsanitize=${kn_sanitizers})
endif()

# KN_FUZZ builds every library with libFuzzer's coverage hooks; only the harnesses link
# the fuzzer's driver.
if(KN_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
