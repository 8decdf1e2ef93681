#!/usr/bin/env bash
# Builds the libraries that the Windows program links statically and that Debian does not ship
# for MinGW-w64: OpenSSL and yaml-cpp from the sources of Debian's own packages, and libbacktrace
# (for file and line in stack texts) from the GCC sources that the MinGW compiler is built from.
# Each lands in a folder of its own under DIR/deps/ (default DIR: build-win), named after its
# version, and is built only once; later runs reuse it. Prints the install folders, one a line.
#   scripts/build-windows-deps.sh [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build_dir=${1:-build-win}
deps=$root/$build_dir/deps
mkdir -p "$deps/src"
jobs=$(nproc)
triple=x86_64-w64-mingw32

# The versions of Debian 12's main pocket. If the archive has moved on to a newer point release,
# the one it carries now is taken (and named in the folder), with a notice.
openssl_version=3.0.20-1~deb12u2
yaml_cpp_version=0.7.0+dfsg-8

log() { echo "build-windows-deps: $*" >&2; }

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# apt-get source needs a deb-src entry for the release the machine runs; it takes the URIs of
# the machine's own entry for that release.
ensure_sources() {
  local codename
  codename=$(. /etc/os-release && echo "$VERSION_CODENAME")
  if apt-get indextargets --format '$(CREATED_BY) $(RELEASE)' 2>/dev/null | grep -q "^Sources $codename\$"; then
    return
  fi
  local uri
  # Either form may be missing (a machine made by debootstrap has only sources.list).
  uri=$(grep -rhs -A3 -B3 "Suites:.*\b$codename\b" /etc/apt/sources.list.d/*.sources |
    sed -n 's/^URIs: *//p' | grep -v security | head -1 || true)
  [ -n "$uri" ] || uri=$(sed -n "s/^deb \(\[[^]]*\] \)\?\([^ ]*\) $codename main.*/\2/p" /etc/apt/sources.list 2>/dev/null | head -1 || true)
  [ -n "$uri" ] || { log "no Debian entry for $codename found in the apt sources"; exit 1; }
  log "adding a deb-src entry for $codename ($uri)"
  $sudo tee /etc/apt/sources.list.d/debian-src.sources >/dev/null <<SRC
Types: deb-src
URIs: $uri
Suites: $codename
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  $sudo apt-get update -qq
}

# Prints the version to fetch: the pinned one when the archive has it, else its current one.
source_version() {
  local package=$1 pinned=$2 available
  available=$(apt-cache showsrc "$package" 2>/dev/null | sed -n 's/^Version: //p')
  if grep -qxF "$pinned" <<<"$available"; then
    echo "$pinned"
  else
    local newest
    newest=$(sort -V <<<"$available" | tail -1)
    [ -n "$newest" ] || { log "no source package $package"; exit 1; }
    log "source $package $pinned is gone from the archive; taking $newest"
    echo "$newest"
  fi
}

# Unpacks Debian's source package (with Debian's patches applied) into $deps/src; prints its folder.
fetch_source() {
  local package=$1 version=$2 upstream
  upstream=${version%-*}
  upstream=${upstream#*:}
  local dir=$deps/src/$package-$upstream
  if [ ! -d "$dir" ]; then
    (cd "$deps/src" && apt-get source -qq "$package=$version" >/dev/null 2>&1) ||
      (cd "$deps/src" && apt-get source "$package=$version" >&2)
  fi
  echo "$dir"
}

folder_name() { echo "$1-$2" | tr '~:+' '___'; }

build_openssl() {
  local version prefix src
  version=$(source_version openssl "$openssl_version")
  prefix=$deps/$(folder_name openssl "$version")
  [ -f "$prefix/.built" ] && { echo "$prefix"; return; }
  src=$(fetch_source openssl "$version")
  log "building OpenSSL $version for $triple"
  local start=$SECONDS obj=$deps/obj/openssl
  rm -rf "$obj" "$prefix"
  mkdir -p "$obj"
  # Only the two libraries, and only what a TLS client with the system's roots needs; no
  # configuration file is ever loaded, so no folder on the user's machine can change it.
  (cd "$obj" && "$src/Configure" mingw64 --cross-compile-prefix=$triple- --prefix="$prefix" \
    --libdir=lib --openssldir=/nonexistent no-shared no-tests no-module no-legacy no-engine \
    no-dso no-autoload-config no-comp no-ssl3 no-dtls no-srp no-srtp no-sctp no-idea no-rc2 \
    no-rc4 no-rc5 no-md2 no-mdc2 no-whirlpool no-seed no-camellia no-aria no-sm2 no-sm3 no-sm4 \
    no-cast no-bf no-gost no-cms no-ts no-cmp no-ui-console no-capieng no-padlockeng \
    no-afalgeng no-rfc3779 no-scrypt no-siphash >/dev/null)
  make -C "$obj" -j"$jobs" build_libs >"$deps/openssl-build.log" 2>&1 ||
    { tail -30 "$deps/openssl-build.log" >&2; exit 1; }
  make -C "$obj" install_dev >>"$deps/openssl-build.log" 2>&1
  rm -rf "$obj"
  log "OpenSSL built in $((SECONDS - start)) s"
  touch "$prefix/.built"
  echo "$prefix"
}

build_yaml_cpp() {
  local version prefix src
  version=$(source_version yaml-cpp "$yaml_cpp_version")
  prefix=$deps/$(folder_name yaml-cpp "$version")
  [ -f "$prefix/.built" ] && { echo "$prefix"; return; }
  src=$(fetch_source yaml-cpp "$version")
  log "building yaml-cpp $version for $triple"
  local start=$SECONDS obj=$deps/obj/yaml-cpp
  rm -rf "$obj" "$prefix"
  cmake -S "$src" -B "$obj" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-w64-x86_64.cmake" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DYAML_BUILD_SHARED_LIBS=OFF \
    -DYAML_CPP_BUILD_TESTS=OFF -DYAML_CPP_BUILD_TOOLS=OFF -DYAML_CPP_BUILD_CONTRIB=OFF \
    -DYAML_CPP_INSTALL=ON >/dev/null
  cmake --build "$obj" -j"$jobs" >"$deps/yaml-cpp-build.log" 2>&1 ||
    { tail -30 "$deps/yaml-cpp-build.log" >&2; exit 1; }
  cmake --install "$obj" >>"$deps/yaml-cpp-build.log"
  rm -rf "$obj"
  log "yaml-cpp built in $((SECONDS - start)) s"
  touch "$prefix/.built"
  echo "$prefix"
}

# libbacktrace turns the addresses of a stack into function, file and line from the program's
# own debug information; its source comes from Debian's gcc source package of the compiler.
build_libbacktrace() {
  local version prefix
  local gcc_package
  gcc_package=gcc-$($triple-gcc-posix -dumpversion | cut -d. -f1 | cut -d- -f1)-source
  version=$(apt-cache policy "$gcc_package" | sed -n 's/^  Candidate: //p')
  [ -n "$version" ] && [ "$version" != "(none)" ] || { log "no package $gcc_package"; exit 1; }
  prefix=$deps/$(folder_name libbacktrace "$version")
  [ -f "$prefix/.built" ] && { echo "$prefix"; return; }
  log "building libbacktrace from $gcc_package $version for $triple"
  local start=$SECONDS work=$deps/obj/libbacktrace
  rm -rf "$work" "$prefix"
  mkdir -p "$work/deb" "$work/obj"
  (cd "$work/deb" && apt-get download -qq "$gcc_package=$version" >/dev/null 2>&1)
  local tarball
  tarball=$(dpkg-deb -c "$work"/deb/*.deb | awk '{print $6}' | grep -E '/gcc-[0-9.]+-dfsg\.tar\.xz$' | head -1)
  local top
  top=$(basename "$tarball" -dfsg.tar.xz)
  dpkg-deb --fsys-tarfile "$work"/deb/*.deb | tar -xO "$tarball" |
    tar -xJ -C "$work" --wildcards "$top/libbacktrace/*" "$top/include/*" "$top/config/*" \
      "$top/config.guess" "$top/config.sub" "$top/install-sh" "$top/ltmain.sh" "$top/missing" \
      "$top/mkinstalldirs" "$top/move-if-change" "$top/compile" "$top/depcomp"
  (cd "$work/obj" && "$work/$top/libbacktrace/configure" --host=$triple CC=$triple-gcc-posix \
    CFLAGS="-O2 -g" --disable-shared --prefix="$prefix" >/dev/null)
  make -C "$work/obj" -j"$jobs" libbacktrace.la >"$deps/libbacktrace-build.log" 2>&1 ||
    { tail -30 "$deps/libbacktrace-build.log" >&2; exit 1; }
  mkdir -p "$prefix/lib" "$prefix/include"
  cp "$work/obj/.libs/libbacktrace.a" "$prefix/lib/"
  cp "$work/$top/libbacktrace/backtrace.h" "$work/obj/backtrace-supported.h" "$work/obj/gstdint.h" \
    "$prefix/include/"
  rm -rf "$work"
  log "libbacktrace built in $((SECONDS - start)) s"
  touch "$prefix/.built"
  echo "$prefix"
}

ensure_sources
build_openssl
build_yaml_cpp
build_libbacktrace
