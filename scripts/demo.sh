#!/usr/bin/env bash
# velm from a fresh Debian 12 machine to a created, running and upgraded
# project, against local services: installs what is missing (build
# packages, node and npm, a real yarn), builds velm, generates the sample
# registry, starts velm-local-services, logs in with its demo account, runs
# `velm init` and `velm install` in three new projects (template 20.1.0,
# then two of the older Electron templates: 20.0.1 and 13.0.9, the oldest
# kind), runs `velm start` in the first, upgrades it with `velm upgrade
# --yes` to the newest template (20.2.0, whose migration runs a codemod),
# shows `velm migrate --dry`, runs `velm start` in the older two, `velm
# build` in all three and `velm run test` in the first, lists what each
# command made, and stops the services again. Nothing it started is left
# running, however it ends.
#
# `velm start` runs until Ctrl+C on a terminal, and for
# VELM_DEMO_START_SECONDS (20) seconds otherwise (in the older projects
# always for that long); meanwhile the demo breaks a source file and fixes
# it again, so the development script fails to compile and recompiles. The
# oldest template's build tools tag their lines for velm, which condenses
# them into a spinner and task lines.
#
# The templates carry a real Yarn 4, which the sample registry's generator
# takes from the npm registry.
#
# The sample registry has the kit's packages only: jscodeshift, which the
# upgraded project needs, comes from the npm registry through the local
# services (VELM_DEMO_UPSTREAM_REGISTRY, https://registry.npmjs.org).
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
start_seconds=${VELM_DEMO_START_SECONDS:-20}
upstream=${VELM_DEMO_UPSTREAM_REGISTRY:-https://registry.npmjs.org}

# Colour where velm itself colours: on a terminal, without NO_COLOR, with a
# TERM that is not "dumb". Anywhere else the lines stay plain.
if [[ -t 1 && -z ${NO_COLOR+set} && ${TERM:-} != dumb ]]; then
  cyan=$'\033[36m' yellow=$'\033[33m' plain=$'\033[39m'
else
  cyan='' yellow='' plain=''
fi
step() { printf '\n%s== %s%s\n' "$cyan" "$*" "$plain"; }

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
  npm install --prefix "$demo/tools" --no-audit --no-fund --loglevel=error yarn@1 >"$demo/npm.log" 2>&1 ||
    { echo "demo: npm could not install yarn from the npm registry (offline?); its account is in $demo/npm.log" >&2; exit 1; }
  export PATH="$demo/tools/node_modules/.bin:$PATH"
fi
echo "node $(node --version), yarn $(yarn --version)"

step "Building velm"
# The local services are built on the test support library.
cmake -S . -B "$build" -G Ninja -DVELM_TESTS=ON >/dev/null
cmake --build "$build" --target velm velm-local-services
velm=$build/src/velm

# Ends the processes given (children of this shell), in that order, each
# after its own children: a subshell's sleep would outlive it.
stop() {
  local pid
  for pid in "$@"; do
    pkill -TERM -P "$pid" 2>/dev/null || true
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
# What runs in the background, newest first: ended on every way out.
background=()
trap 'stop "${background[@]}"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

step "Local services"
# In a session of their own: the Ctrl+C that ends `velm start` below is not theirs.
setsid "$build/tools/velm-local-services" --registry-folder "$demo/registry" --upstream-registry "$upstream" \
  >"$demo/services.log" 2>&1 &
services=$!
background=("$services")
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

# What each command made: "command<TAB>path<TAB>size", the path relative
# to $demo, recorded as the command ends (a later command may replace it);
# a product that is missing ends the demo.
products=()
record() {
  local command=$1 path=$2 size
  if [ ! -e "$path" ]; then
    echo "$command made no $path" >&2
    exit 1
  fi
  size=$(du -sb "$path" | cut -f1)
  products+=("$command"$'\t'"$(realpath --relative-to="$demo" "$path")"$'\t'"$(numfmt --to=iec-i --suffix=B "$size")")
}

step "velm login (demo account)"
VELM_EMAIL=demo@vantile.test VELM_PASSWORD=demo-password "$velm" login
record "velm login" "$XDG_CONFIG_HOME/vantile/velm/config.yaml"

# Breaks src/index.js of project $1 after a few seconds and fixes it again
# a little later: the development script's compile fails, then succeeds.
break_and_fix_a_source() {
  local source=$1/src/index.js
  sleep 6
  printf '\n%sdemo: breaking %s%s\n' "$yellow" "$source" "$plain"
  cp "$source" "$demo/index.js.saved"
  printf 'this line is not JavaScript (\n' >>"$source"
  sleep 5
  printf '\n%sdemo: fixing %s%s\n' "$yellow" "$source" "$plain"
  mv "$demo/index.js.saved" "$source"
}

# `velm start` in project $1 until Ctrl+C on a terminal, or for
# $start_seconds seconds otherwise (always, with "timed" as $2); an
# interrupt as the way to end it. It
# runs in the background, so that the demo still answers a terminate request
# by ending it, and under `timeout --foreground`, whose child keeps Ctrl+C
# (the shell's other background children ignore it).
run_development_environment() {
  local project=$1 limit=$start_seconds
  if [ "${2:-}" = timed ]; then
    echo "It stops after $limit seconds."
  elif [ -t 0 ] && [ -t 1 ]; then
    limit=0
    echo "Press Ctrl+C to stop it."
  else
    echo "Not on a terminal: it stops after $limit seconds."
  fi
  trap : INT
  break_and_fix_a_source "$project" &
  local editor=$!
  (cd "$project" && exec timeout --foreground --signal=INT "$limit" "$velm" start) &
  local starter=$!
  background=("$starter" "$editor" "${background[@]}")
  local status=0
  while kill -0 "$starter" 2>/dev/null; do
    wait "$starter" && status=0 || status=$?
  done
  stop "$editor"
  background=("$services")
  trap 'exit 130' INT
  # Stopped before it could fix what it broke.
  if [ -f "$demo/index.js.saved" ]; then
    mv "$demo/index.js.saved" "$project/src/index.js"
  fi
  # 124: stopped by the time limit.
  if [ "$status" -ne 0 ] && [ "$status" -ne 124 ]; then
    echo "velm start failed (exit status $status)" >&2
    exit 1
  fi
}

# velm reports most failures with exit status 0: the demo checks the result.
require_template_version() {
  local project=$1 expected=$2 found
  found=$(node -p "require('./$project/package.json').templateVersion")
  if [ "$found" != "$expected" ]; then
    echo "$project is at template $found, not $expected" >&2
    exit 1
  fi
}

cd "$demo/work"
step "velm init my-app --template electron@20.1.0 --product-name \"My App\""
"$velm" init my-app --template electron@20.1.0 --product-name "My App"
step "velm install (in my-app)"
(cd my-app && "$velm" install)
record "velm init my-app" my-app
record "velm install (my-app)" my-app/.pnp.cjs

step "velm init legacy-app --template electron@20.0.1 --product-name \"Legacy App\""
"$velm" init legacy-app --template electron@20.0.1 --product-name "Legacy App"
step "velm install (in legacy-app)"
(cd legacy-app && "$velm" install)
echo "Electron runtime: $(cd legacy-app && yarn node -p "require('electron')")"
record "velm init legacy-app" legacy-app
record "velm install (legacy-app): Electron" "$(cd legacy-app && yarn node -p "require('path').relative('..', require('path').dirname(require('electron')))")"
record "velm install (legacy-app): editor SDKs" legacy-app/.yarn/sdks

step "velm init oldest-app --template electron@13.0.9 --product-name \"Oldest App\""
"$velm" init oldest-app --template electron@13.0.9 --product-name "Oldest App"
step "velm install (in oldest-app)"
(cd oldest-app && "$velm" install)
record "velm init oldest-app" oldest-app

step "velm start (in my-app)"
run_development_environment my-app
record "velm start (my-app)" my-app/dist/dev/app.js

step "velm upgrade --yes (in my-app, to the newest template)"
(cd my-app && "$velm" upgrade --yes)
require_template_version my-app 20.2.0
echo "my-app/src/settings.ts after the migration's codemod:"
cat my-app/src/settings.ts
record "velm upgrade --yes (my-app): backup" my-app/.velm-upgrade-backup

step "velm migrate --dry --from 20.1.0 --to 20.2.0 (in my-app, answering yes)"
(cd my-app && echo y | "$velm" migrate --dry --from 20.1.0 --to 20.2.0)
products+=("velm migrate --dry (my-app)"$'\t'"nothing: a dry run"$'\t'"-")

step "velm start (in legacy-app: its dev script, the console handed over)"
run_development_environment legacy-app timed
record "velm start (legacy-app)" legacy-app/dist/dev/app.js

step "velm start (in oldest-app: the build tools' tagged output, condensed by velm)"
run_development_environment oldest-app timed
record "velm start (oldest-app)" oldest-app/dist/dev/app.js

for project in my-app legacy-app oldest-app; do
  step "velm build (in $project)"
  (cd "$project" && "$velm" build)
  record "velm build ($project)" "$project/release/linux-unpacked/resources/app.asar"
done
record "velm build (oldest-app): app-dll" oldest-app/dist/dll/vendor-manifest.json

step "velm run test (in my-app: its tests, beside the hoist)"
(cd my-app && "$velm" run test)
grep -q 'failures="0"' my-app/reports/test-results.xml || { echo "my-app's tests failed" >&2; exit 1; }
record "velm run test (my-app)" my-app/reports/test-results.xml

step "Done"
echo "Projects in $demo/work: my-app (upgraded to template 20.2.0), legacy-app, oldest-app"
echo
{
  printf 'Command\tProduct (in %s)\tSize\n' "$demo"
  printf '%s\n' "${products[@]}"
} | awk -F '\t' '{ for (i = 1; i <= 3; i++) { cell[NR, i] = $i; if (length($i) > width[i]) width[i] = length($i) } }
  END { for (r = 1; r <= NR; r++) printf "%-" width[1] "s  %-" width[2] "s  %s\n", cell[r, 1], cell[r, 2], cell[r, 3] }'
