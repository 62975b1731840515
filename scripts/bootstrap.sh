#!/usr/bin/env bash
# Prepares a fresh Debian 12 machine for building and testing Kestrune:
# installs the cross compiler, Wine, the test servers and the header-only
# libraries from Debian, then cross-builds the compiled libraries that Debian
# ships no mingw build of, from Debian's own source packages, into a cache
# folder outside the work tree keyed by this recipe. A second run finds the
# cache and builds nothing.
#
# Prints the dependency prefix as its last line. Fails loudly: the output of
# a failing step is shown in full.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
toolchain="$root/cmake/mingw-w64-x86_64.cmake"

log() { printf '[bootstrap] %s\n' "$*" >&2; }

# Runs a step, showing its own progress without its noise: while it runs,
# the last line it printed (a build's "[n/total]", apt's current package)
# every few seconds when that changed; on failure everything it printed.
step() {
  local name=$1
  shift
  local out pid last="" line ticks=0
  out=$(mktemp)
  "$@" >"$out" 2>&1 &
  pid=$!
  # A background job ignores Ctrl+C: the step goes when the script goes.
  trap 'kill "$pid" 2>/dev/null; exit 130' INT TERM
  while kill -0 "$pid" 2>/dev/null; do
    sleep 0.2
    ticks=$((ticks + 1))
    ((ticks % 25 == 0)) || continue
    line=$(tail -n 1 "$out" 2>/dev/null | tr -d '\r' | cut -c1-110)
    if [ -n "$line" ] && [ "$line" != "$last" ]; then
      log "  $name: $line"
      last=$line
    fi
  done
  if ! wait "$pid"; then
    trap - INT TERM
    log "FAILED: $name"
    cat "$out" >&2
    rm -f "$out"
    exit 1
  fi
  trap - INT TERM
  rm -f "$out"
}

packages=(
  g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev libz-mingw-w64-dev
  wine wine64 xvfb imagemagick fonts-dejavu-core
  cmake ninja-build dpkg-dev
  nlohmann-json3-dev libstb-dev libxxhash-dev googletest
  xxhash python3 openssl nginx-light vsftpd openssh-server openssh-client aria2 procps ccache
  icoutils webp python3-pyftpdlib zip
  minisign casync zstd lftp autoconf automake libtool
  clang-14 libfuzzer-14-dev libclang-rt-14-dev libgtest-dev clang-format
  zlib1g-dev libwebp-dev libzip-dev libsodium-dev
)

install_packages() {
  local missing=()
  for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  if ((${#missing[@]})); then
    log "installing ${#missing[@]} Debian packages (a few minutes on a fresh machine): ${missing[*]}"
    step "apt-get update" apt-get -o DPkg::Lock::Timeout=600 update
    step "apt-get install" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 install -y \
      --no-install-recommends "${missing[@]}"
  fi
}

# Debian's source packages come from the same archive and suites as the
# binary ones; the entry lives in a file of its own.
enable_sources() {
  local list=/etc/apt/sources.list.d/kestrune-src.sources
  [ -f "$list" ] && return 0
  local base=/etc/apt/sources.list.d/debian.sources
  if [ -f "$base" ]; then
    # Only the main archive's stanza: the security mirror does not serve
    # every source description, and the release sources are what we pin.
    awk 'BEGIN{RS="";ORS="\n\n"} NR==1' "$base" | sed -e 's/^Types:.*/Types: deb-src/' >"$list"
  else
    local codename
    codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
    cat >"$list" <<EOF
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $codename $codename-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  fi
  step "apt-get update (sources)" apt-get -o DPkg::Lock::Timeout=600 update
}

install_packages

# The cache key covers what decides the built libraries: the recipe and the
# toolchain file, not the rest of this script.
recipe=$(cat "$here/deps-recipe.sh" "$toolchain" | sha256sum | cut -c1-16)
cache_root=${KESTRUNE_DEPS_CACHE:-/var/cache/kestrune-deps}
prefix="$cache_root/$recipe"
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

# Two builds of the same tree (or of two work trees) may bootstrap at once:
# the second waits for the first instead of wiping its half-built prefix.
mkdir -p "$cache_root"
exec 9>"$cache_root/.lock-$recipe"
if ! flock -n 9; then
  log "waiting for another bootstrap of the same dependencies"
  flock 9
fi
if [ -f "$prefix/.complete" ]; then
  echo "$prefix"
  exit 0
fi

log "cross-building the libraries into $prefix (about 5 minutes on 2 cores, once)"
enable_sources
work="$cache_root/work-$recipe"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
cd "$work"

. "$here/deps-recipe.sh"

cd /
rm -rf "$work"
touch "$prefix/.complete"
log "dependencies ready in $prefix"
echo "$prefix"
