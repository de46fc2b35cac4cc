# The Windows port, cross-built with cmake/mingw-w64.cmake: what its libraries
# need, from the prefix scripts/test-windows.sh builds (static archives of
# yaml-cpp, RE2, libarchive, libcurl, fmt and GoogleTest; the header-only
# libraries copied from Debian's -dev packages, away from Linux's headers).
find_package(Threads REQUIRED)

# ws2_32, bcrypt and advapi32 are delay-loaded: each is mapped on the first
# call of one of its functions, not at every start. Under wine each costs a
# millisecond or more (bcrypt starts GnuTLS, advapi32 brings sechost and
# ucrtbase), and most runs (help, completion, --version) call none of them.
# The delay-import archive is made from the toolchain's own import library.
function(velm_delay_loaded name)
  set(archive ${CMAKE_BINARY_DIR}/delay-loaded/lib${name}.a)
  if(NOT EXISTS ${archive})
    find_library(_velm_import_${name} NAMES lib${name}.a REQUIRED NO_CACHE)
    execute_process(COMMAND ${CMAKE_NM} ${_velm_import_${name}} OUTPUT_VARIABLE symbols COMMAND_ERROR_IS_FATAL ANY)
    string(REGEX MATCHALL " I __imp_[A-Za-z0-9_]+" imports "${symbols}")
    list(TRANSFORM imports REPLACE " I __imp_" "")
    list(REMOVE_DUPLICATES imports)
    list(JOIN imports "\n" exports)
    set(definition ${CMAKE_BINARY_DIR}/delay-loaded/${name}.def)
    file(WRITE ${definition} "LIBRARY ${name}.dll\nEXPORTS\n${exports}\n")
    execute_process(COMMAND ${CMAKE_DLLTOOL} --input-def ${definition} --output-delaylib ${archive}
                    COMMAND_ERROR_IS_FATAL ANY)
  endif()
  add_library(velm_delayed_${name} STATIC IMPORTED GLOBAL)
  set_target_properties(velm_delayed_${name} PROPERTIES IMPORTED_LOCATION ${archive})
endfunction()
foreach(_velm_dll ws2_32 bcrypt advapi32)
  velm_delay_loaded(${_velm_dll})
endforeach()
# advapi32 is also among the toolchain's default libraries, which the linker
# reads last: every user of it names the delayed archive first.
add_library(velm_system_libraries INTERFACE)
target_link_libraries(velm_system_libraries INTERFACE velm_delayed_ws2_32 velm_delayed_bcrypt velm_delayed_advapi32)
find_package(yaml-cpp CONFIG REQUIRED)
if(VELM_TESTS)
  find_package(GTest CONFIG REQUIRED)
endif()
find_path(VELM_HEADER_ONLY_INCLUDE nlohmann/json.hpp REQUIRED)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})

# fmt compiled once, from Debian's source: its header-only mode compiles the
# whole formatter into every file that prints, a quarter of each file's time.
find_package(fmt CONFIG REQUIRED)
add_library(velm_fmt INTERFACE)
target_link_libraries(velm_fmt INTERFACE fmt::fmt)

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

add_library(velm_spdlog INTERFACE)
target_include_directories(velm_spdlog SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})
target_compile_definitions(velm_spdlog INTERFACE SPDLOG_FMT_EXTERNAL)
target_link_libraries(velm_spdlog INTERFACE velm_fmt Threads::Threads)

add_library(CLI11::CLI11 INTERFACE IMPORTED)
target_include_directories(CLI11::CLI11 SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})

# libcurl from Debian's source, on Schannel: the system's TLS and its
# certificate store. As on Linux it is opened on first use (http/curl_lazy.cpp),
# from the libcurl.dll beside velm.exe: Schannel's crypt32 brings the user
# interface libraries, whose loading would double every run's start. Only
# its headers are compiled against, without their DLL imports.
find_path(VELM_CURL_INCLUDE curl/curl.h REQUIRED)
find_file(VELM_CURL_DLL libcurl.dll PATH_SUFFIXES bin REQUIRED)
add_library(velm_curl_headers INTERFACE)
target_include_directories(velm_curl_headers SYSTEM INTERFACE ${VELM_CURL_INCLUDE})
target_compile_definitions(velm_curl_headers INTERFACE CURL_STATICLIB)

find_package(re2 CONFIG REQUIRED)
add_library(velm_re2 INTERFACE)
target_link_libraries(velm_re2 INTERFACE re2::re2)

find_library(VELM_LIBARCHIVE archive REQUIRED)
find_library(VELM_ZLIB NAMES libz.a z REQUIRED)
add_library(velm_libarchive_headers INTERFACE)
target_link_libraries(velm_libarchive_headers INTERFACE ${VELM_LIBARCHIVE} ${VELM_ZLIB} velm_system_libraries)
target_compile_definitions(velm_libarchive_headers INTERFACE LIBARCHIVE_STATIC)

# Digests, random bytes and Base64 come from the system (BCrypt, delay-loaded;
# crypt32, opened on first use).
add_library(velm_crypto_headers INTERFACE)
target_link_libraries(velm_crypto_headers INTERFACE velm_system_libraries)

# The full cpp-httplib, from its Debian source (the -dev header declares only).
add_library(PkgConfig::HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::HTTPLIB SYSTEM INTERFACE ${VELM_HEADER_ONLY_INCLUDE})
target_link_libraries(PkgConfig::HTTPLIB INTERFACE velm_system_libraries)
