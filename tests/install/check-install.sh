#!/bin/sh
# Usage: check-install.sh BUILD_DIR SOURCE_DIR [HARDENED CF_PROTECTION]
# Installs the library from BUILD_DIR into a temporary prefix, then builds
# and runs a program against it twice: through find_package(Norvak) and
# through pkg-config. When HARDENED is 1, the installed files must also
# carry the hardening flags (check-hardening.sh).
set -eu
build=$1 source=$2 hardened=${3:-0} cf_protection=${4:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/prefix" > /dev/null
for header in Exception Keys UserProxy AuditLog Record; do
  [ -f "$work/prefix/include/norvak/$header.h" ]
done
if [ "$hardened" = 1 ]; then
  "$source/check-hardening.sh" "$work/prefix" "$cf_protection"
fi

cmake -S "$source/consumer" -B "$work/cmake-build" -G Ninja \
  -DCMAKE_PREFIX_PATH="$work/prefix" > /dev/null
cmake --build "$work/cmake-build" > /dev/null
mkdir "$work/run-cmake"
"$work/cmake-build/consumer" "$work/run-cmake"

pc=$(find "$work/prefix" -name norvak.pc)
flags=$(PKG_CONFIG_PATH=$(dirname "$pc") pkg-config --cflags --libs norvak)
# shellcheck disable=SC2086
c++ -std=c++20 "$source/consumer/main.cpp" $flags -o "$work/pkg-config-consumer"
mkdir "$work/run-pkg-config"
"$work/pkg-config-consumer" "$work/run-pkg-config"
echo "install: find_package and pkg-config consumers built and ran"
