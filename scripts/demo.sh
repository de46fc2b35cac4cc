#!/usr/bin/env bash
# velm from a fresh Debian 12 machine to a created project, against local
# services only: installs what is missing (build packages, node and npm, a
# real yarn), builds velm, generates the sample registry, starts
# velm-local-services, logs in with its demo account, runs `velm init` and
# `velm install` in a new project (the newest template, then one of the
# older Electron templates), and stops the services again.
#
# Everything it makes lies in build/demo (VELM_DEMO_FOLDER to choose
# another), velm's configuration and caches included: the developer's own
# are left alone. velm is built in build/main (VELM_BUILD_FOLDER to reuse
# another build folder).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

demo=${VELM_DEMO_FOLDER:-$repo/build/demo}
build=${VELM_BUILD_FOLDER:-$repo/build/main}

step() { printf '\n\033[36m== %s\033[39m\n' "$*"; }

step "Packages"
scripts/install-deps.sh
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends nodejs npm >/dev/null
fi
rm -rf "$demo"
mkdir -p "$demo/registry" "$demo/home" "$demo/work"
if ! command -v yarn >/dev/null; then
  echo "Installing yarn from the npm registry into $demo/tools"
  npm install --prefix "$demo/tools" --no-audit --no-fund --loglevel=error yarn@1 >/dev/null
  export PATH="$demo/tools/node_modules/.bin:$PATH"
fi
echo "node $(node --version), yarn $(yarn --version)"

step "Building velm"
# The local services are built on the test support library.
cmake -S . -B "$build" -G Ninja -DVELM_TESTS=ON >/dev/null
cmake --build "$build" --target velm velm-local-services
velm=$build/src/velm

step "Local services"
"$build/tools/velm-local-services" --registry-folder "$demo/registry" >"$demo/services.log" 2>&1 &
services=$!
trap 'kill "$services" 2>/dev/null; wait "$services" 2>/dev/null || true' EXIT
for _ in $(seq 100); do
  grep -q '^ready$' "$demo/services.log" && break
  kill -0 "$services" 2>/dev/null || { cat "$demo/services.log"; exit 1; }
  sleep 0.1
done
grep -q '^ready$' "$demo/services.log" || { echo "the local services did not start" >&2; exit 1; }
service() { sed -n "s/^$1 //p" "$demo/services.log"; }
registry=$(service registry)
cat "$demo/services.log"

step "Sample registry"
tools/sample-registry/generate.sh "$demo/registry" "$registry"
echo "generated in $demo/registry"

# velm sees the local services as its production ones, and keeps its files in the demo folder.
export HOME="$demo/home"
export XDG_CONFIG_HOME="$HOME/.config" XDG_CACHE_HOME="$HOME/.cache" XDG_CONFIG_DIRS="$demo/etc/xdg"
export VANTILE_PRODUCTION_REGISTRY="$registry"
export VANTILE_PRODUCTION_VORN VANTILE_SENTRY_DSN
VANTILE_PRODUCTION_VORN=$(service vorn)
VANTILE_SENTRY_DSN=$(service sentry)

step "velm login (demo account)"
VELM_EMAIL=demo@vantile.test VELM_PASSWORD=demo-password "$velm" login

cd "$demo/work"
step "velm init my-app --product-name \"My App\""
"$velm" init my-app --product-name "My App"
step "velm install (in my-app)"
(cd my-app && "$velm" install)

step "velm init legacy-app --template electron@20.0.1 --product-name \"Legacy App\""
"$velm" init legacy-app --template electron@20.0.1 --product-name "Legacy App"
step "velm install (in legacy-app)"
(cd legacy-app && "$velm" install)
echo "Electron runtime: $(cd legacy-app && node -p "require('electron')")"

step "Done"
echo "Projects in $demo/work: my-app, legacy-app"
