#!/usr/bin/env bash
# Checks velm as users install it. `cmake --install` into a scratch prefix
# must lay out every file; then the Debian package is built, installed on
# this machine, its program, manual page and bash completion are tried from
# the installed files, and the package is removed again, whatever happened.
# Needs root, or sudo (CI runs as root on a clean machine).
#
# Usage: scripts/check-package.sh [build folder, default build/main]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build/main}
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)

fail() {
  echo "check-package: $*" >&2
  exit 1
}

if dpkg-query -W -f='${Status}' velm 2>/dev/null | grep -q 'install ok installed'; then
  fail "a velm package is installed on this machine already; this check would replace it and remove it"
fi

scratch=$(mktemp -d)
installed=no
clean_up() {
  if [ "$installed" = yes ]; then
    "${sudo[@]}" dpkg --purge velm >/dev/null || echo "check-package: could not remove the velm package" >&2
  fi
  rm -rf "$scratch"
}
trap clean_up EXIT
trap "exit 1" INT TERM HUP

[ -f "$build/CMakeCache.txt" ] || cmake -S . -B "$build" -G Ninja >/dev/null
# velm brings the hoist's module; velm_described the manual page and the completion scripts.
cmake --build "$build" -j"$(nproc)" --target velm velm_described

# The files every install lays out, relative to the prefix.
expect_files() {
  local prefix=$1 zsh_folder=$2 file
  for file in bin/velm lib/velm/libvelm-hoist.so share/man/man1/velm.1 \
    share/bash-completion/completions/velm "share/zsh/$zsh_folder/_velm" \
    share/fish/vendor_completions.d/velm.fish; do
    [ -f "$prefix/$file" ] || fail "$prefix/$file was not installed"
  done
}

echo "== cmake --install into a scratch prefix"
cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
expect_files "$scratch/prefix" site-functions

echo "== the Debian package"
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null)
packages=("$scratch"/package/velm_*.deb)
[ ${#packages[@]} -eq 1 ] && [ -f "${packages[0]}" ] || fail "cpack made no velm_*.deb"
deb=${packages[0]}
depends=$(dpkg-deb -f "$deb" Depends)
# Opened on first use, so only the package's own list names them.
for library in libcurl4 libarchive13 libssl3 libicu; do
  [[ ", $depends" == *", $library"* ]] || fail "the package does not depend on $library: $depends"
done

# Minimal images tell dpkg to leave manual pages out; this one is what is checked.
installed=yes
"${sudo[@]}" dpkg -i --path-include='/usr/share/man/man1/velm.1*' "$deb" >/dev/null
expect_files /usr vendor-completions

# velm runs in a home of its own, and every service it may call is a refused
# port on loopback.
home="$scratch/home"
mkdir -p "$home"
run() {
  env -i PATH=/usr/bin:/bin HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" \
    XDG_CONFIG_DIRS="$scratch/xdg" LANG=C.UTF-8 VANTILE_SENTRY_DSN= \
    VANTILE_PRODUCTION_VORN=http://127.0.0.1:1/vorn VANTILE_LOCAL_VORN=http://127.0.0.1:1/local \
    VANTILE_PRODUCTION_REGISTRY=http://127.0.0.1:1/registry VANTILE_STAGING_REGISTRY=http://127.0.0.1:1/staging \
    "$@"
}

[ "$(run sh -c 'command -v velm')" = /usr/bin/velm ] || fail "velm on PATH is not the installed /usr/bin/velm"

version=$(run velm --version)
[ "$version" = "v$(dpkg-deb -f "$deb" Version)" ] || fail "velm --version says '$version'"

help=$(run velm --help)
grep -q '^  velm \[command\]$' <<<"$help" || fail "velm --help printed no usage: $help"

page=$(run man -w velm)
[ "$page" = /usr/share/man/man1/velm.1 ] || fail "man -w velm found '$page'"
warnings=$(run man --warnings -E UTF-8 -l "$page" 2>&1 >/dev/null)
[ -z "$warnings" ] || fail "the manual page has faults: $warnings"
run man -l "$page" 2>/dev/null | grep -q 'switch-registry' || fail "the manual page lists no commands"

# The completion as bash-completion loads it: the installed file, sourced,
# and the function it registers asked about "velm in".
candidates=$(run bash --norc --noprofile -c '
  source /usr/share/bash-completion/completions/velm
  function=$(complete -p velm | sed -n "s/.* -F \([^ ]*\) .*/\1/p")
  [ -n "$function" ] || exit 1
  COMP_WORDS=(velm in) COMP_CWORD=1 COMP_LINE="velm in" COMP_POINT=7
  "$function" velm in velm
  printf "%s\n" "${COMPREPLY[@]}"')
for expected in init install; do
  grep -qx "$expected" <<<"$candidates" || fail "bash completion of 'velm in' lacks $expected: $candidates"
done

echo "check-package: $(basename "$deb") installs, runs, has its manual page and completes; removing it"
