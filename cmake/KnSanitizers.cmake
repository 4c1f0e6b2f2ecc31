# KN_SANITIZE=address,undefined builds everything (our code and tests) with those sanitizers.
if(KN_SANITIZE)
  add_compile_options(-fsanitize=${KN_SANITIZE} -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=${KN_SANITIZE})
endif()
