# Warnings and the execution character set for every project source.
# Literals in our UTF-8 sources become CP932 bytes, as in the game's data.
# The fuzzing build uses clang, which has no such option: its compiler wrapper
# (fuzz/cp932-clang++) rewrites the literals to the same bytes instead.
if(KN_FUZZ)
  set(KN_COMMON_FLAGS -Wall -Wextra)
else()
  set(KN_COMMON_FLAGS -Wall -Wextra -fexec-charset=CP932)
endif()
function(kn_apply_flags target)
  target_compile_options(${target} PRIVATE ${KN_COMMON_FLAGS})
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/compat)
endfunction()
