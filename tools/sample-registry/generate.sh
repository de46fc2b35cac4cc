#!/usr/bin/env bash
# Makes the sample Vantile registry: a folder that velm-local-services
# serves as the package registry, for the demo and for trying velm out.
#
#   tools/sample-registry/generate.sh OUT_FOLDER BASE_URL
#
# BASE_URL is where the folder will be served (archive addresses in the
# indexes are absolute). The same sources, BASE_URL and Yarn release give the
# same bytes.
#
# What it holds:
#   @vantile/template-electron  13.0.9 (the oldest kind: the build tools' own
#                               development environment, whose tagged output
#                               velm condenses, and the three-step build),
#                               20.0.1 (Electron from the registry, no bulk
#                               caches, a "dev" script), 20.1.0 (modern, with
#                               a setup script, a "start" script and bulk
#                               caches) and 20.2.0 (the same, with jscodeshift
#                               and the migration 20.2.0 from
#                               migrations/20.2.0: a deletion, a replacement
#                               and a codemod); latest and next: 20.2.0.
#                               Every version builds with "build" (or the
#                               build tools' "app-dll" and "app", then
#                               "electron-builder") into dist/ and release/,
#                               and has a "test" script for `velm run test`
#   @vantile/build-tools        "vantile-build-tools": resolve, dev, app-dll
#                               and app; on every channel
#   @vantile/ui                 a stand-in for the kit the applications use
#                               (their one dependency); on every channel
#   electron                    a stand-in electron package, and the runtime
#                               archive electron/electron-v13.1.7-win32-x64.tar.gz
#   electron-builder            a stand-in packager: dist/ into an Electron
#                               app.asar under release/
# Each index.json doubles as the package's npm document, so yarn installs
# the projects' packages from the same registry. Template 20.2.0 also needs
# jscodeshift, which only the npm registry has: velm-local-services passes
# it through with --upstream-registry.
#
# Every template carries a real Yarn 4 (Plug'n'Play, which the editor
# integration `yarn dlx @yarnpkg/sdks vscode` needs), named by yarnPath in
# its .yarnrc.yml: the release YARN_VERSION below, taken from the npm
# registry's @yarnpkg/cli-dist each time the generator runs and checked
# against the integrity the registry's document gives. It is never kept in
# the sources. VELM_SAMPLE_NPM_REGISTRY (https://registry.npmjs.org) and
# VELM_SAMPLE_YARN_VERSION choose another registry or release.
#
# To add a template version: a folder template-electron/<version> with the
# files that differ from template-electron/common (its package.json at
# least), then a template_version line at the bottom.
set -euo pipefail

if [ $# -ne 2 ]; then
  echo "usage: $0 OUT_FOLDER BASE_URL" >&2
  exit 2
fi
sources=$(cd "$(dirname "$0")" && pwd)
out=$1
base=${2%/}/
staging=$(mktemp -d)
trap 'rm -rf "$staging"' EXIT

# One line on standard error, then the end.
fail() {
  echo "generate.sh: $*" >&2
  exit 1
}

# --- the templates' Yarn -------------------------------------------------------

YARN_VERSION=4.18.1
yarn_version=${VELM_SAMPLE_YARN_VERSION:-$YARN_VERSION}
npm_registry=${VELM_SAMPLE_NPM_REGISTRY:-https://registry.npmjs.org}
npm_registry=${npm_registry%/}
[[ $yarn_version =~ ^[0-9]{1,4}\.[0-9]{1,4}\.[0-9]{1,4}$ ]] || fail "not a Yarn release: $yarn_version"
[[ $npm_registry =~ ^https?://[^[:space:]]+$ ]] || fail "not a registry address: $npm_registry"
yarn_release=".yarn/releases/yarn-$yarn_version.cjs"

# fetch URL FILE LIMIT: nothing but the body, at most LIMIT bytes, or false.
fetch() {
  curl --fail --silent --location --proto '=https,http' --connect-timeout 15 --max-time 300 \
    --max-filesize "$3" -H 'Accept: application/vnd.npm.install-v1+json; q=1.0, application/json; q=0.8' \
    -o "$2" "$1"
}

# Yarn's single-file release: package/bin/yarn.js of @yarnpkg/cli-dist at
# yarn_version, from the npm registry's document, its archive checked against
# the document's integrity, into FILE.
fetch_yarn() {
  local file=$1 document="$staging/cli-dist.json" archive="$staging/cli-dist.tgz" dist
  fetch "$npm_registry/@yarnpkg%2fcli-dist" "$document" 67108864 ||
    fail "cannot fetch the Yarn $yarn_version release: $npm_registry does not answer (the sample registry needs the npm registry)"
  dist=$(python3 - "$document" "$yarn_version" <<'PYTHON'
import json, re, sys
try:
    with open(sys.argv[1], 'rb') as document:
        dist = json.load(document)['versions'][sys.argv[2]]['dist']
    tarball, integrity = dist['tarball'], dist['integrity']
except Exception:
    sys.exit(1)
if not (isinstance(tarball, str) and re.fullmatch(r'https?://[^\s]+', tarball)):
    sys.exit(1)
if not (isinstance(integrity, str) and re.fullmatch(r'sha512-[A-Za-z0-9+/]{86}==', integrity)):
    sys.exit(1)
print(tarball, integrity)
PYTHON
  ) || fail "the npm registry's @yarnpkg/cli-dist has no usable release $yarn_version"
  fetch "${dist% *}" "$archive" 67108864 ||
    fail "cannot fetch the Yarn $yarn_version release from ${dist% *}"
  [ "$(integrity "$archive")" = "${dist#* }" ] ||
    fail "the Yarn $yarn_version archive from ${dist% *} does not match the registry's integrity"
  tar -xzOf "$archive" package/bin/yarn.js >"$file" 2>/dev/null && [ -s "$file" ] ||
    fail "the Yarn $yarn_version archive holds no package/bin/yarn.js"
}

# --- archives and integrity --------------------------------------------------

# The gzip-compressed tar of `entries` in `folder`, the same bytes every time.
archive() {
  local folder=$1 target=$2
  shift 2
  mkdir -p "$(dirname "$target")"
  tar --sort=name --owner=0 --group=0 --numeric-owner --mtime=@0 --mode='u+rwX,go+rX,go-w' \
    --format=ustar -C "$folder" -cf - "$@" | gzip -n -9 >"$target"
}

integrity() {
  printf 'sha512-%s' "$(openssl dgst -sha512 -binary "$1" | base64 -w0)"
}

# --- packages (index.json, tarballs) -----------------------------------------

declare -A versions tags

# publish NAME VERSION FOLDER [EXTRA]: FOLDER holds "package/"; EXTRA are
# more members of the version's entry, each followed by a comma. The entry
# is the package's package.json with EXTRA and "dist", as in the npm
# registry: Yarn 4 takes a package's bin and dependencies from there.
publish() {
  local name=$1 version=$2 folder=$3 extra=${4:-}
  local file="$name/-/${name##*/}-$version.tgz"
  archive "$folder" "$out/$file" package
  local entry
  entry=$(python3 - "$folder/package/package.json" "{${extra%, }}" "$base$file" "$(integrity "$out/$file")" \
    "$(sha1sum "$out/$file" | cut -d' ' -f1)" <<'PYTHON'
import json, sys
with open(sys.argv[1], encoding='utf-8') as manifest:
    entry = json.load(manifest)
entry.update(json.loads(sys.argv[2]))
entry['dist'] = {'tarball': sys.argv[3], 'integrity': sys.argv[4], 'shasum': sys.argv[5]}
print(json.dumps(entry, ensure_ascii=False))
PYTHON
  )
  versions[$name]+="${versions[$name]:+, }\"$version\": $entry"
}

# tag NAME CHANNEL VERSION
tag() {
  tags[$1]+="${tags[$1]:+, }\"$2\": \"$3\""
}

write_indexes() {
  local name
  for name in "${!versions[@]}"; do
    printf '{"name": "%s", "dist-tags": {%s}, "versions": {%s}}\n' "$name" "${tags[$name]:-}" \
      "${versions[$name]}" >"$out/$name/index.json"
  done
}

# --- plain files with their ".b64sha512" ---------------------------------------

# resource PATH FOLDER: the contents of FOLDER as the registry file PATH.
resource() {
  local path=$1 folder=$2
  archive "$folder" "$out/$path" .
  integrity "$out/$path" >"$out/$path.b64sha512"
}

# --- what the registry holds ---------------------------------------------------

fetch_yarn "$staging/yarn.cjs"
mkdir -p "$out"

# template_version VERSION: the "electron" template at VERSION, made of
# common/ with VERSION/ laid over it. When migrations/VERSION exists, the
# version also carries the migration VERSION ("package/migrations.bin") and
# its index entry lists it.
template_version() {
  local version=$1
  local folder="$staging/template-electron-$version"
  local extra='"velmVersionRange": ">=0.1.0", '
  mkdir -p "$folder/package/template"
  cp -a "$sources/template-electron/common/." "$sources/template-electron/$version/." "$folder/package/template/"
  mkdir -p "$(dirname "$folder/package/template/$yarn_release")"
  cp "$staging/yarn.cjs" "$folder/package/template/$yarn_release"
  printf 'yarnPath: %s\n' "$yarn_release" >>"$folder/package/template/.yarnrc.yml"
  printf '{"name": "@vantile/template-electron", "version": "%s", "files": ["template"]}\n' "$version" \
    >"$folder/package/package.json"
  if [ -d "$sources/migrations/$version" ]; then
    archive "$sources/migrations" "$folder/package/migrations.bin" "$version"
    extra+="\"migrations\": [\"$version\"], "
  fi
  publish @vantile/template-electron "$version" "$folder" "$extra"
}

# bulk_caches NAME VERSION: the two cache archives of a template version. The
# sample's hold only a note: yarn's own cache lies outside the project.
bulk_caches() {
  local name=$1 version=$2 kind
  for kind in "" "-win32-x64"; do
    local folder="$staging/cache-$name-$version$kind"
    mkdir -p "$folder/.yarn/bulk-cache"
    printf 'Bulk cache%s of template-%s %s\n' "$kind" "$name" "$version" >"$folder/.yarn/bulk-cache/template-$name$kind.txt"
    resource "caches/template-$name-v$version$kind-cache.tar.gz" "$folder"
  done
}

template_version 13.0.9
template_version 20.0.1
template_version 20.1.0
template_version 20.2.0
bulk_caches electron 20.1.0
bulk_caches electron 20.2.0
tag @vantile/template-electron latest 20.2.0
tag @vantile/template-electron next 20.2.0

publish @vantile/build-tools 1.0.0 "$sources/build-tools"
for channel in latest next commit; do
  tag @vantile/build-tools "$channel" 1.0.0
done

publish @vantile/ui 1.0.0 "$sources/ui"
for channel in latest next commit; do
  tag @vantile/ui "$channel" 1.0.0
done

publish electron-builder 24.13.3 "$sources/electron-builder"
tag electron-builder latest 24.13.3

publish electron 13.1.7 "$sources/electron"
tag electron latest 13.1.7
resource electron/electron-v13.1.7-win32-x64.tar.gz "$sources/electron/runtime"

write_indexes
