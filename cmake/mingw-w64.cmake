# Cross-builds for 64-bit Windows with Debian's mingw-w64 (posix threads:
# the win32-thread compilers have no std::thread). scripts/test-windows.sh
# uses it for velm and for the third-party libraries it builds from Debian's
# sources into build/windows/third-party, where find_package looks first.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(_velm_mingw x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${_velm_mingw}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_velm_mingw}-g++-posix)
set(CMAKE_RC_COMPILER ${_velm_mingw}-windres)
set(CMAKE_AR ${_velm_mingw}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${_velm_mingw}-gcc-ranlib-posix CACHE FILEPATH "")
# Programs carry their C and C++ runtimes: wine (and a Windows machine
# without mingw) has no libstdc++-6.dll to start a dynamically linked one.
set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

if(NOT VELM_THIRD_PARTY)
  get_filename_component(VELM_THIRD_PARTY "${CMAKE_CURRENT_LIST_DIR}/../build/windows/third-party" ABSOLUTE)
endif()
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES VELM_THIRD_PARTY)

# Libraries and headers come from the cross prefixes only, never from the
# build machine's /usr: a Linux header found by mistake would compile and
# then describe the wrong system.
set(CMAKE_FIND_ROOT_PATH "${VELM_THIRD_PARTY}" /usr/${_velm_mingw})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
