# Warnings and the execution character set for every project source.
# Literals in our UTF-8 sources become CP932 bytes, as in the game's data.
set(KN_COMMON_FLAGS -Wall -Wextra -fexec-charset=CP932)
function(kn_apply_flags target)
  target_compile_options(${target} PRIVATE ${KN_COMMON_FLAGS})
  target_include_directories(${target} BEFORE PRIVATE ${PROJECT_SOURCE_DIR}/cmake/compat)
endfunction()
