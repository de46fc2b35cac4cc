add_library(velm_warnings INTERFACE)
target_compile_options(velm_warnings INTERFACE -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor
                                               -Wold-style-cast -Wcast-align -Woverloaded-virtual)
# GCC 12 at -O3 (the Windows Release build) warns of an overlapping memcpy
# inside libstdc++'s own operator+ for a literal and a std::string, which
# cannot overlap: a known false positive of that compiler, fixed in 13.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  target_compile_options(velm_warnings INTERFACE -Wno-restrict)
endif()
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
