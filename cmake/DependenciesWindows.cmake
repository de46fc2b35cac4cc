# The Windows port, cross-built with cmake/mingw-w64.cmake: what its libraries
# need so far, from the prefix scripts/test-windows.sh builds (static
# archives of yaml-cpp, RE2, libarchive and GoogleTest; the header-only
# libraries copied from Debian's -dev packages, away from Linux's headers).
find_package(Threads REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
if(VELM_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
find_path(VELM_HEADER_ONLY_INCLUDE nlohmann/json.hpp REQUIRED)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})

add_library(velm_fmt INTERFACE)
target_include_directories(velm_fmt SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})
target_compile_definitions(velm_fmt INTERFACE FMT_HEADER_ONLY=1)

add_library(velm_toml INTERFACE)
target_include_directories(velm_toml SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})
target_compile_definitions(velm_toml INTERFACE TOML_HEADER_ONLY=1)

add_library(velm_yaml INTERFACE)
target_link_libraries(velm_yaml INTERFACE yaml-cpp)

# ICU is the system's own on Windows, opened on first use (text/unicode.cpp),
# and its entry points carry no version in their names.
add_library(velm_icu_headers INTERFACE)
target_include_directories(velm_icu_headers SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})
target_compile_definitions(velm_icu_headers INTERFACE U_DISABLE_RENAMING=1)
