#!/usr/bin/env bash
# Usage: check-install.sh BUILD_DIR PROJECT_DIR SHARED_BUILD_DIR BUILD_TYPE [HARDENED CF_PROTECTION]
# Installs two builds of PROJECT_DIR, each into a prefix of its own: BUILD_DIR
# with the static library, and the shared library with the tool, built in
# SHARED_BUILD_DIR (kept, so that a second run only builds what changed).
# For each install, checks the files installed (the test driver not among
# them), that the public headers need nothing but the standard library,
# then builds the program in examples/ against it through find_package(Norvak)
# and through pkg-config and runs both. A shared install must be the one its
# programs load, and show nothing but the public API; and the CMake package
# must refuse a request for the next minor version. When HARDENED is 1, the
# installed files must also carry the hardening flags (check-hardening.sh).
set -euo pipefail
build=$1 project=$2 shared_build=$3 build_type=$4 hardened=${5:-0} cf_protection=${6:-0}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install: $*" >&2
  exit 1
}

# Runs a command with its output kept aside, shown only when it fails.
quietly() {
  "$@" >"$work/output" 2>&1 || {
    cat "$work/output" >&2
    fail "failed: $*"
  }
}

# Runs the example program $2 in a folder of its own; $1 names the case.
run_example() {
  local folder
  folder=$(mktemp -d "$work/run-XXXX")
  "$2" "$folder" >"$folder.out" 2>&1 || {
    cat "$folder.out" >&2
    fail "$1: the example failed"
  }
  if ! grep -qxF "Norvak $version (built against $version)" "$folder.out" ||
    ! grep -qxF "Verify: every digest matches" "$folder.out"; then
    fail "$1: the example printed: $(cat "$folder.out")"
  fi
}

# Whether program $2 loads libnorvak from the prefix $3 (yes) or not at all
# (no); $1 names the case.
check_loads() {
  local loaded
  loaded=$(ldd "$2" | awk '/libnorvak/ { print $3 }')
  case $3 in
    no) [[ -z $loaded ]] || fail "$1: loads $loaded" ;;
    *) [[ $loaded == "$3"/* ]] || fail "$1: loads '$loaded', not the library under $3" ;;
  esac
}

# The symbols a shared library exports: the public API (Norvak::, UserProxy)
# and the standard library's templates it instantiates, never the internal
# parts nor SQLite, SQLiteCpp or Crypto++.
check_exports() {
  local exported
  exported=$(nm -DC --defined-only "$1" | cut -d ' ' -f 3-)
  [[ -n $exported ]] || fail "$1 exports nothing"
  if grep -E 'Norvak::(platform|storage)|SQLite::|CryptoPP|sqlite3' <<<"$exported" ||
    grep -vE 'Norvak::|UserProxy|std::|__gnu_cxx::' <<<"$exported"; then
    fail "$1 exports the symbols above"
  fi
}

# Installs build $2 into $work/$1 and checks that install; $3 is "static" or
# "shared".
check_install() {
  local name=$1 from=$2 kind=$3 prefix=$work/$1 file flags libdir pc_dir pkg_config
  quietly cmake --install "$from" --prefix "$prefix"
  for file in bin/norvak share/man/man1/norvak.1.gz share/bash-completion/completions/norvak \
    share/doc/norvak/copyright include/norvak/{Export,Version,Exception,Record,AuditLog}.h; do
    [[ -f $prefix/$file ]] || fail "$name: $file is not installed"
  done
  [[ ! -e $prefix/bin/TestNorvakProxy ]] || fail "$name: the test driver is installed"
  [[ $("$prefix/bin/norvak" --version) == "norvak $version" ]] ||
    fail "$name: norvak --version says $("$prefix/bin/norvak" --version)"
  # Only standard headers (no extension) and the library's own.
  if grep -h '#include' "$prefix"/include/norvak/*.h | grep -vE '^#include <(norvak/[A-Za-z]+\.h|[a-z_]+)>$'; then
    fail "$name: the public headers include the files above"
  fi
  if [[ $hardened == 1 ]]; then
    quietly "$project/tests/install/check-hardening.sh" "$prefix" "$cf_protection"
  fi

  quietly cmake -S "$project/examples" -B "$work/$name-cmake" -DCMAKE_PREFIX_PATH="$prefix"
  grep -q "^Norvak_DIR:PATH=$prefix/" "$work/$name-cmake/CMakeCache.txt" ||
    fail "$name: find_package(Norvak) found another install"
  quietly cmake --build "$work/$name-cmake"
  run_example "$name find_package" "$work/$name-cmake/record-history"

  # The static library links its dependencies too; the shared library's
  # pkg-config file must do without any other package's.
  pc_dir=$(dirname "$(find "$prefix" -name norvak.pc)")
  if [[ $kind == static ]]; then
    pkg_config=(env "PKG_CONFIG_PATH=$pc_dir" pkg-config --static)
  else
    pkg_config=(env "PKG_CONFIG_LIBDIR=$pc_dir" pkg-config)
  fi
  flags=$("${pkg_config[@]}" --cflags --libs norvak)
  libdir=$("${pkg_config[@]}" --variable=libdir norvak)
  # shellcheck disable=SC2086
  quietly "${CXX:-c++}" -std=c++20 "$project/examples/record-history.cpp" $flags -Wl,-rpath,"$libdir" \
    -o "$work/$name-pkg-config"
  run_example "$name pkg-config" "$work/$name-pkg-config"

  if [[ $kind == shared ]]; then
    check_exports "$(find "$prefix" -type f -name 'libnorvak.so.*')"
    for file in "$work/$name-cmake/record-history" "$work/$name-pkg-config" "$prefix/bin/norvak"; do
      check_loads "$name: $file" "$file" "$prefix"
    done
  else
    check_loads "$name" "$work/$name-cmake/record-history" no
  fi
}

version=$(sed -n 's/^#define NORVAK_VERSION_STRING "\(.*\)"$/\1/p' \
  "$build/Norvak/library/include/norvak/Version.h")
[[ -n $version ]] || fail "no version in $build"

# The shared library and the tool, built as the static ones were.
quietly cmake -S "$project" -B "$shared_build" -DCMAKE_BUILD_TYPE="$build_type" \
  -DBUILD_SHARED_LIBS=ON -DNORVAK_BUILD_TESTS=OFF -DNORVAK_BUILD_BENCHMARKS=OFF
quietly cmake --build "$shared_build" -j "$(nproc)" --target norvak norvak-cli norvak-manual

check_install static "$build" static
check_install shared "$shared_build" shared

# The package promises the interface of its minor version only.
IFS=. read -r major minor _ <<<"$version"
newer=$major.$((minor + 1))
mkdir "$work/newer"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(Newer LANGUAGES CXX)\nfind_package(Norvak %s REQUIRED)\n' \
  "$newer" >"$work/newer/CMakeLists.txt"
if cmake -S "$work/newer" -B "$work/newer/build" -DCMAKE_PREFIX_PATH="$work/static" >"$work/newer.log" 2>&1; then
  fail "find_package(Norvak $newer) accepts version $version"
fi
grep -q "version: $version" "$work/newer.log" || {
  cat "$work/newer.log" >&2
  fail "find_package(Norvak $newer) failed for another reason"
}

echo "install: static and shared $version installed; the example built through find_package and pkg-config ran against each"
