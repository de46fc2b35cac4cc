#!/usr/bin/env bash
# Makes the sample Vantile registry: a folder that velm-local-services
# serves as the package registry, for the demo and for trying velm out.
#
#   tools/sample-registry/generate.sh OUT_FOLDER BASE_URL
#
# BASE_URL is where the folder will be served (archive addresses in the
# indexes are absolute). The same sources and BASE_URL give the same bytes.
#
# What it holds:
#   @vantile/template-electron  20.0.1 (Electron from the registry, no bulk
#                               caches), 20.1.0 (modern, with a setup script,
#                               a development script and bulk caches) and
#                               20.2.0 (the same, with jscodeshift and the
#                               migration 20.2.0 from migrations/20.2.0: a
#                               deletion, a replacement and a codemod);
#                               latest and next: 20.2.0
#   @vantile/build-tools        the "vantile-build-tools resolve" the
#                               templates' projects use; on every channel
#   electron                    a stand-in electron package, and the runtime
#                               archive electron/electron-v13.1.7-win32-x64.tar.gz
# Each index.json doubles as the package's npm document, so yarn installs
# the projects' packages from the same registry. Template 20.2.0 also needs
# jscodeshift, which only the npm registry has: velm-local-services passes
# it through with --upstream-registry.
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
mkdir -p "$out"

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
# more members of the version's entry, each followed by a comma.
publish() {
  local name=$1 version=$2 folder=$3 extra=${4:-}
  local file="$name/-/${name##*/}-$version.tgz"
  archive "$folder" "$out/$file" package
  local entry
  entry=$(printf '"%s": {"name": "%s", "version": "%s", %s"dist": {"tarball": "%s", "integrity": "%s", "shasum": "%s"}}' \
    "$version" "$name" "$version" "$extra" "$base$file" "$(integrity "$out/$file")" \
    "$(sha1sum "$out/$file" | cut -d' ' -f1)")
  versions[$name]+="${versions[$name]:+, }$entry"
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

publish electron 13.1.7 "$sources/electron"
tag electron latest 13.1.7
resource electron/electron-v13.1.7-win32-x64.tar.gz "$sources/electron/runtime"

write_indexes
