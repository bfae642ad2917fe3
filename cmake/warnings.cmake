# Warnings for every target of the project; errors when QOR_WERROR is on
# (as it is in every preset, and so in CI).
function(qor_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra)
  if(QOR_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
