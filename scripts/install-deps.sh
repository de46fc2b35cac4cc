#!/usr/bin/env bash
# Installs the Debian packages velm needs to build and test, and those named
# as arguments (scripts/bench.sh adds the benchmarks' peers), only those that
# are missing: quiet and quick when everything is there already.
set -euo pipefail

packages=(
  g++ cmake ninja-build pkg-config git curl openssl
  libcli11-dev libcurl4-openssl-dev libssl-dev libarchive-dev nlohmann-json3-dev
  libyaml-cpp-dev libtomlplusplus-dev libfmt-dev libspdlog-dev libcpp-httplib-dev
  libre2-dev libicu-dev libgtest-dev libgmock-dev libbenchmark-dev
  python3 clang-format
  # The package check: cpack's dependency scan, and the manual page read as users do.
  dpkg-dev file man-db
  "$@"
)

# One end-to-end test runs a real codemod installed from the npm registry.
if ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -ne 0 ] && sudo=(sudo)
"${sudo[@]}" apt-get update -qq
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
