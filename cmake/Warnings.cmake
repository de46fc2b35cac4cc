add_library(velm_warnings INTERFACE)
target_compile_options(velm_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                               -Wold-style-cast -Wcast-align -Woverloaded-virtual)
if(VELM_WERROR)
  target_compile_options(velm_warnings INTERFACE -Werror)
endif()
if(VELM_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()

# Every velm library and test takes the same flags.
function(velm_target target)
  target_link_libraries(${target} PRIVATE velm_warnings)
endfunction()
