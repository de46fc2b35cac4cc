if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/DependenciesWindows.cmake)
  return()
endif()

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(CLI11 CONFIG REQUIRED)
find_package(nlohmann_json 3 CONFIG REQUIRED)
find_package(fmt CONFIG REQUIRED)
find_package(spdlog CONFIG REQUIRED)
find_package(yaml-cpp CONFIG REQUIRED)
find_package(tomlplusplus CONFIG REQUIRED)
find_package(CURL REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(LibArchive REQUIRED)
pkg_check_modules(RE2 REQUIRED IMPORTED_TARGET re2)
pkg_check_modules(HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
find_package(ICU REQUIRED COMPONENTS uc i18n)
if(VELM_TESTS)
  find_package(GTest REQUIRED)
endif()
if(VELM_BENCH)
  find_package(benchmark REQUIRED)
endif()

# Start-up is paid on every run, and shell completion runs velm on each Tab:
# every shared library costs its mapping and relocations before main. So fmt,
# spdlog and toml++ are compiled in from their headers, and a program that
# sets the target property VELM_STATIC_LINK takes RE2 and yaml-cpp from the
# static archives Debian ships (its C++ runtime too, see src/CMakeLists.txt).
# libcurl, libcrypto, libarchive and ICU are opened on first use instead
# (http/, core/crypto_lazy_posix.cpp, archives/, core/unicode). Tests and benchmarks keep the shared libraries,
# which the test fakes (cpp-httplib with TLS) share with them.
add_library(velm_fmt INTERFACE)
target_link_libraries(velm_fmt INTERFACE fmt::fmt-header-only)

add_library(velm_spdlog INTERFACE)
get_target_property(_velm_spdlog_includes spdlog::spdlog_header_only INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(velm_spdlog SYSTEM INTERFACE ${_velm_spdlog_includes})
target_compile_definitions(velm_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(velm_spdlog INTERFACE velm_fmt Threads::Threads)

add_library(velm_toml INTERFACE)
get_target_property(_velm_toml_includes tomlplusplus::tomlplusplus INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(velm_toml SYSTEM INTERFACE ${_velm_toml_includes})
target_compile_definitions(velm_toml INTERFACE TOML_HEADER_ONLY=1)

# A shared library, or its static archive for programs that ask for it.
function(velm_static_or_shared name shared archive)
  find_library(_velm_archive_${name} NAMES ${archive} REQUIRED)
  add_library(${name} INTERFACE)
  target_link_libraries(${name} INTERFACE
    "$<IF:$<BOOL:$<TARGET_PROPERTY:VELM_STATIC_LINK>>,${_velm_archive_${name}},${shared}>"
    ${ARGN})
endfunction()
# libcurl is opened at run time (http/curl_lazy.cpp): only its headers are compiled against.
add_library(velm_curl_headers INTERFACE)
target_include_directories(velm_curl_headers INTERFACE ${CURL_INCLUDE_DIRS})
# libcrypto is opened on first use (core/crypto_lazy_posix.cpp): only its headers are compiled against.
add_library(velm_crypto_headers INTERFACE)
target_include_directories(velm_crypto_headers SYSTEM INTERFACE ${OPENSSL_INCLUDE_DIR})
velm_static_or_shared(velm_re2 PkgConfig::RE2 libre2.a Threads::Threads)
target_include_directories(velm_re2 SYSTEM INTERFACE ${RE2_INCLUDE_DIRS})
velm_static_or_shared(velm_yaml yaml-cpp libyaml-cpp.a)
get_target_property(_velm_yaml_includes yaml-cpp INTERFACE_INCLUDE_DIRECTORIES)
target_include_directories(velm_yaml SYSTEM INTERFACE ${_velm_yaml_includes})

# ICU is opened on first use (core/unicode.cpp): only its headers are compiled against.
add_library(velm_icu_headers INTERFACE)
target_include_directories(velm_icu_headers SYSTEM INTERFACE ${ICU_INCLUDE_DIRS})
# libarchive too (archives/libarchive_lazy_posix.cpp); tests that make archives of
# their own link the library itself.
add_library(velm_libarchive_headers INTERFACE)
target_include_directories(velm_libarchive_headers SYSTEM INTERFACE ${LibArchive_INCLUDE_DIRS})
