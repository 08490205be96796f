#!/usr/bin/env bash
# Builds the static Windows x64 libraries the cross build needs and Debian
# ships no MinGW build of: libpng, libjpeg and expat (from Debian's source
# packages) and GoogleTest (from /usr/src/googletest). Everything stays under DEPS_DIR.
# Usage: build-deps.sh DEPS_DIR
set -euo pipefail

deps_dir=$(realpath -m "${1:?usage: build-deps.sh DEPS_DIR}")
prefix="$deps_dir/prefix"
here=$(cd "$(dirname "$0")" && pwd)
toolchain="$here/../../cmake/toolchains/mingw-w64-x86_64.cmake"

# Built once per build folder, again when this script or the toolchain changes.
stamp="$prefix/.complete"
recipe=$(cat "$0" "$toolchain" | sha256sum | cut -d' ' -f1)
[[ -f $stamp && $(cat "$stamp") == "$recipe" ]] && exit 0
src="$deps_dir/src"
jobs=$(nproc)

rm -rf "$src" "$prefix" "$deps_dir/build"
mkdir -p "$src" "$prefix"

# The newest source version that the machine's mirrors deliver: a mirror may list
# a version (from the security archive, say) whose files it does not carry.
fetch_source() {
    local version
    for version in $(apt-cache showsrc "$1" | awk '/^Version:/ { print $2 }' | sort -ruV); do
        (cd "$src" && apt-get source -qq "$1=$version" > "$deps_dir/$1-source.log" 2>&1) && return 0
        grep -v '^dpkg-source: info' "$deps_dir/$1-source.log" >&2 || true
        rm -rf "${src:?}"/"$1"[-_]*
    done
    return 0
}
fetch_source libpng1.6
fetch_source libjpeg-turbo
fetch_source expat
png_src=$(find "$src" -maxdepth 1 -type d -name 'libpng1.6-*' | head -n1)
jpeg_src=$(find "$src" -maxdepth 1 -type d -name 'libjpeg-turbo-*' | head -n1)
expat_src=$(find "$src" -maxdepth 1 -type d -name 'expat-*' | head -n1)
[[ -d $png_src && -d $jpeg_src && -f $expat_src/expat/CMakeLists.txt ]] \
    || { echo "apt-get source gave no libpng/libjpeg-turbo/expat sources" >&2; exit 1; }

configure() {
    local name=$1 source=$2
    shift 2
    cmake -S "$source" -B "$deps_dir/build/$name" -G Ninja \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DULMOS_WINDOWS_DEPS="$prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -Wno-dev \
        "$@" > "$deps_dir/$name-configure.log"
}

build_and_install() {
    local name=$1
    cmake --build "$deps_dir/build/$name" -j"$jobs" > "$deps_dir/$name-build.log"
    cmake --install "$deps_dir/build/$name" > "$deps_dir/$name-install.log"
}

configure_and_install() {
    configure "$@"
    build_and_install "$1"
}

configure_and_install png "$png_src" \
    -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF

configure_and_install jpeg "$jpeg_src" \
    -DENABLE_SHARED=OFF -DENABLE_STATIC=ON -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF

# The framework compiles the decoder with JPEG_INTERNALS, which wants the
# private header too; and windows.h may come first, so "boolean" must not
# depend on rpcndr.h having been read.
cp "$jpeg_src/jpegint.h" "$prefix/include/"
sed -i 's|^#ifndef __RPCNDR_H__.*|#if 1|' "$prefix/include/jconfig.h"
grep -q '^typedef unsigned char boolean;' "$prefix/include/jconfig.h"

# Static: its users get XML_STATIC from the installed CMake package. Debian's
# patches test "XML_DTD == 1", which the CMake build defines without a value.
configure expat "$expat_src/expat" \
    -DEXPAT_SHARED_LIBS=OFF -DEXPAT_BUILD_TOOLS=OFF -DEXPAT_BUILD_EXAMPLES=OFF -DEXPAT_BUILD_TESTS=OFF \
    -DEXPAT_BUILD_DOCS=OFF -DEXPAT_BUILD_FUZZERS=OFF -DEXPAT_BUILD_PKGCONFIG=OFF
sed -i 's|^#define XML_DTD$|#define XML_DTD 1|; s|^#define XML_NS$|#define XML_NS 1|' "$deps_dir/build/expat/expat_config.h"
build_and_install expat

configure_and_install googletest /usr/src/googletest -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON

echo "$recipe" > "$stamp"
