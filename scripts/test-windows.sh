#!/usr/bin/env bash
# Cross-builds velm's Windows port with mingw-w64 and runs its tests under
# wine. The third-party libraries are built from Debian's sources into
# build/windows/third-party once, and again only when a Debian version or the
# compiler changes. Quiet when everything passes; otherwise one line saying
# what failed and where its log is.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Raise when the way the third-party libraries are built changes.
recipe=4

build=$root/build/windows
prefix=$build/third-party
log=$build/test-windows.log
mkdir -p "$build"
: >"$log"

fail() {
  echo "test-windows: $1 (log: $log)" >&2
  exit 1
}

# Runs a step with its output in the log; `what` names it if it fails.
step() {
  local what=$1
  shift
  "$@" >>"$log" 2>&1 || fail "$what failed"
}

install_packages() {
  local packages=(g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 mingw-w64-x86-64-dev
    libz-mingw-w64-dev wine64 dpkg-dev cmake ninja-build perl python3 unicode-data
    nlohmann-json3-dev libcli11-dev libspdlog-dev libtomlplusplus-dev libicu-dev)
  local missing=() package
  for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$package")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  step "apt-get update" "${sudo[@]}" apt-get update -qq
  step "installing ${missing[*]}" env DEBIAN_FRONTEND=noninteractive \
    "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# apt-get source needs a deb-src entry; Debian's images ship binaries only.
# The entry mirrors the binary ones, so sources and packages match.
ensure_source_entries() {
  if grep -qsE '^(Types:.*deb-src|deb-src )' /etc/apt/sources.list /etc/apt/sources.list.d/*; then
    return
  fi
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  local entries
  entries=$(
    sed -n 's/^deb \(.*\)/deb-src \1/p' /etc/apt/sources.list 2>/dev/null || true
    for file in /etc/apt/sources.list.d/*.sources; do
      [ -e "$file" ] && sed 's/^Types: deb$/Types: deb-src/' "$file" && echo
    done
  )
  case $entries in
  *deb-src*) ;;
  *) fail "no Debian package entry to mirror as deb-src" ;;
  esac
  local target=/etc/apt/sources.list.d/velm-deb-src.sources
  grep -q '^deb-src ' <<<"$entries" && target=/etc/apt/sources.list.d/velm-deb-src.list
  step "adding a deb-src entry" "${sudo[@]}" tee "$target" <<<"$entries"
  step "apt-get update" "${sudo[@]}" apt-get update -qq
}

# The Debian source version of each library built here.
source_version() {
  apt-cache showsrc --only-source "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -V | tail -n1
}

# Every input of the prefix: a change in any of them builds it again.
third_party_key() {
  local package
  for package in yaml-cpp re2 libarchive curl fmtlib googletest cpp-httplib; do
    echo "$package $(source_version "$package")"
  done
  for package in unicode-data libz-mingw-w64-dev nlohmann-json3-dev libcli11-dev libspdlog-dev \
    libtomlplusplus-dev libicu-dev; do
    echo "$package $(dpkg-query -W -f='${Version}' "$package")"
  done
  x86_64-w64-mingw32-g++-posix -dumpfullversion
  sha256sum "$root/cmake/mingw-w64.cmake" | cut -d' ' -f1
  echo "recipe $recipe"
}

# ccache, when there is one, for velm and the libraries alike.
launcher=()
command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)

# Configures and builds one CMake source tree for the prefix.
cmake_build() {
  local name=$1 source=$2 target=$3
  shift 3
  step "configuring $name" cmake -S "$source" -B "$sources/$name-build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVELM_THIRD_PARTY="$staging" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$staging" -DBUILD_SHARED_LIBS=OFF "${launcher[@]}" "$@"
  step "building $name" cmake --build "$sources/$name-build" -j2 --target "$target"
}

# The same, installed into the prefix.
cmake_install() {
  cmake_build "$1" "$2" all "${@:3}"
  step "installing $1" cmake --install "$sources/$1-build"
}

# Unpacks `package`'s Debian source; `fetched` is its folder.
fetch_source() {
  local package=$1
  (cd "$sources" && apt-get source -qq --only-source "$package" >>"$log" 2>&1) ||
    fail "apt-get source $package failed"
  fetched=$(find "$sources" -mindepth 1 -maxdepth 1 -type d -name "$package-*" ! -name '*-build' | head -n1)
  [ -n "$fetched" ] || fail "apt-get source $package unpacked nothing"
}

build_third_party() {
  local key
  key=$(third_party_key)
  if [ -f "$prefix/key" ] && [ "$(cat "$prefix/key")" = "$key" ]; then
    return
  fi
  sources=$build/third-party-sources
  staging=$build/third-party.new
  rm -rf "$sources" "$staging"
  mkdir -p "$sources" "$staging/include"

  fetch_source yaml-cpp
  cmake_install yaml-cpp "$fetched" \
    -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF
  fetch_source re2
  # Debian's source leaves out RE2's generated tables: they are made from
  # the unicode-data package, as Debian's own build does.
  perl "$fetched/re2/make_perl_groups.pl" >"$fetched/re2/perl_groups.cc" 2>>"$log" ||
    fail "generating RE2's Perl classes failed"
  local table
  for table in casefold groups; do
    python3 "$fetched/re2/make_unicode_$table.py" >"$fetched/re2/unicode_$table.cc" 2>>"$log" ||
      fail "generating RE2's Unicode $table failed"
  done
  cmake_install re2 "$fetched" -DRE2_BUILD_TESTING=OFF
  # gzip-compressed tar is all velm reads: every other codec stays out.
  # Debian's zlib for mingw is built without ZLIB_WINAPI; said here, since
  # libarchive would find out by running a program, which a cross-build
  # cannot (CMake 3.25 crashes trying).
  local off=()
  for feature in OPENSSL MBEDTLS NETTLE LIBB2 LZ4 LZO LZMA ZSTD BZip2 LIBXML2 EXPAT PCREPOSIX PCRE2POSIX \
    LIBGCC CNG XATTR ACL ICONV TAR CPIO CAT TEST WIN32_XMLLITE; do
    off+=("-DENABLE_$feature=OFF")
  done
  fetch_source libarchive
  # libarchive always builds its DLL beside the static archive, and installs
  # both: only the archive and its two headers are built and taken.
  cmake_build libarchive "$fetched" archive_static "${off[@]}" -DENABLE_ZLIB=ON -DPOSIX_REGEX_LIB=NONE \
    -DZLIB_INCLUDE_DIR=/usr/x86_64-w64-mingw32/include -DZLIB_LIBRARY=/usr/x86_64-w64-mingw32/lib/libz.a \
    -DZLIB_WINAPI=OFF -DZLIB_WINAPI_WITH_LIB=/usr/x86_64-w64-mingw32/lib/libz.a
  mkdir -p "$staging/lib"
  step "installing libarchive" cp "$sources/libarchive-build/libarchive/libarchive_static.a" "$staging/lib/libarchive.a"
  step "installing libarchive's headers" cp "$fetched/libarchive/archive.h" "$fetched/libarchive/archive_entry.h" \
    "$staging/include/"
  fetch_source curl
  # HTTP and HTTPS alone, on Schannel: Windows' own TLS and certificate
  # store, so nothing else of curl's comes along. A DLL, which velm opens on
  # first use as it opens libcurl.so.4 on Linux.
  cmake_install curl "$fetched" -DBUILD_SHARED_LIBS=ON -DBUILD_CURL_EXE=OFF -DBUILD_TESTING=OFF -DHTTP_ONLY=ON -DCURL_USE_SCHANNEL=ON \
    -DCURL_USE_OPENSSL=OFF -DCURL_USE_LIBPSL=OFF -DUSE_LIBIDN2=OFF -DCURL_USE_LIBSSH2=OFF -DCURL_ZLIB=OFF \
    -DCURL_BROTLI=OFF -DCURL_ZSTD=OFF -DUSE_NGHTTP2=OFF -DENABLE_UNICODE=ON
  fetch_source fmtlib
  cmake_install fmtlib "$fetched" -DFMT_DOC=OFF -DFMT_TEST=OFF
  fetch_source googletest
  cmake_install googletest "$fetched" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
  # The -dev package's header only declares; the whole library is in the source's.
  fetch_source cpp-httplib
  step "copying cpp-httplib" cp "$fetched/httplib.h" "$staging/include/"
  # Header-only libraries, each folder alone: -I/usr/include would bring
  # Linux's own headers in before mingw's.
  local folder
  for folder in nlohmann CLI spdlog toml++ unicode; do
    step "copying /usr/include/$folder" cp -r "/usr/include/$folder" "$staging/include/"
  done

  echo "$key" >"$staging/key"
  rm -rf "$prefix" "$sources"
  mv "$staging" "$prefix"
}

# Configures and builds what the Windows port has so far, with its tests.
build_velm() {
  # Release: C++23 linked statically at -O0 defines type_info::operator== twice.
  step "configuring velm for Windows" cmake -S "$root" -B "$build/velm" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64.cmake" -DVELM_THIRD_PARTY="$prefix" \
    -DCMAKE_BUILD_TYPE=Release -DVELM_BENCH=ON -DVELM_WERROR="${VELM_WERROR:-OFF}" "${launcher[@]}" \
    -DCMAKE_CROSSCOMPILING_EMULATOR="$root/scripts/wine-run.sh"
  step "building velm for Windows" cmake --build "$build/velm" -j2
}

# What users take: velm.exe, which carries its C and C++ runtimes and every
# library but the system's own and libcurl.dll, which it opens when it first
# goes online.
package_velm() {
  rm -f "$build/velm-windows-x86_64.zip"
  step "packing velm-windows-x86_64.zip" cmake -E chdir "$build/velm/src" \
    cmake -E tar cf "$build/velm-windows-x86_64.zip" --format=zip velm.exe libcurl.dll
}

# Every DLL a program imports is mapped before main, at each of its starts:
# velm.exe imports what a trivial console program does, and opens or
# delay-loads the rest on first use (DEVELOPERS.md, Linking).
check_start_imports() {
  local imports
  imports=$(x86_64-w64-mingw32-objdump -p "$build/velm/src/velm.exe" |
    sed -n 's/^[[:space:]]*DLL Name: //p' | tr 'A-Z' 'a-z' | sort | tr '\n' ' ')
  [ "$imports" = "kernel32.dll msvcrt.dll " ] ||
    fail "velm.exe imports more than kernel32.dll and msvcrt.dll at start: $imports"
}

# The end-to-end subset is a Linux program: it runs velm.exe under wine
# against the loopback fakes on this side. Built in the Linux build folder,
# configured as scripts/test.sh does.
build_e2e_tests() {
  step "configuring velm for Linux" cmake -S "$root" -B "$root/build/main" -G Ninja \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}"
  step "building the Windows end-to-end tests" cmake --build "$root/build/main" -j2 \
    --target velm_windows_e2e_tests
}

# Runs the tests under wine in a prefix and home of their own, with one
# wineserver kept for the whole run: each program then starts in a fraction
# of a second instead of bringing up wine anew.
run_tests() {
  wine_home=$(mktemp -d)
  trap 'WINEPREFIX=$wine_home/prefix /usr/lib/wine/wineserver -k 2>/dev/null; rm -rf "$wine_home"' EXIT
  export WINEPREFIX=$wine_home/prefix HOME=$wine_home/home WINEDEBUG=-all LANG=C.UTF-8
  # No Mono or Gecko: console programs need neither, and asking for them waits.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  unset DISPLAY WAYLAND_DISPLAY
  mkdir -p "$HOME" "$WINEPREFIX"
  step "starting wine" /usr/lib/wine/wineserver -p
  step "making a wine prefix" /usr/lib/wine/wine64 wineboot --init
  # One program at a time, each with a time limit, so that a program that
  # hangs fails alone and says which it was. (Promise tests once hung here:
  # winpthreads' detach of an ending thread, which velm no longer does; see
  # platform/detached_thread.hpp.)
  if ! ctest --test-dir "$build/velm" --output-on-failure --timeout 120 >>"$log" 2>&1; then
    local failed
    failed=$(sed -n '/The following tests FAILED/,$ s/^[[:space:]]*[0-9]* - \([^ ]*\) .*/\1/p' "$log" | tr '\n' ' ')
    fail "tests failed under wine: ${failed% }"
  fi
  # A minute or two; a run that hangs is stopped, and the trap's
  # wineserver -k ends what it left running.
  if ! VELM_WINDOWS_EXE="$build/velm/src/velm.exe" VELM_WINDOWS_FAKE_TOOL="$build/velm/tests/velm_fake_tool.exe" \
    VELM_WINDOWS_LAUNCH="$build/velm/tests/velm_windows_launch.exe" VELM_WINE_RUN="${WINE:-/usr/lib/wine/wine64}" \
    timeout --kill-after=10 300 "$root/build/main/tests/velm_windows_e2e_tests" >>"$log" 2>&1; then
    local failed
    failed=$(sed -n 's/^\[  FAILED  \] \([A-Za-z]*\.[A-Za-z]*\).*/\1/p' "$log" | sort -u | tr '\n' ' ')
    fail "end-to-end tests failed under wine: ${failed:-time limit or start-up}"
  fi
}

install_packages
ensure_source_entries
build_third_party
build_velm
check_start_imports
package_velm
build_e2e_tests
run_tests
