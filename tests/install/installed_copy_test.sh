#!/usr/bin/env bash
# installed_copy_test.sh BUILD_DIR SOURCE_DIR BUILD_TYPE EXTRA_FLAGS
# Installs the build into a temporary prefix and checks it from outside the tree.
set -euo pipefail
build=$1 source=$2 type=$3 flags=${4:-}
work=$(mktemp -d "${TMPDIR:-/tmp}/tolvane-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
unset LD_LIBRARY_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null

# Only the libraries' public surface: no driver headers or archive, the public headers.
[[ ! -e $prefix/include/tolvane/driver ]] || fail "driver headers are installed"
[[ ! -e $prefix/lib/libtolvane_driver.a ]] || fail "the driver library is installed"
for header in tolvane tokenizer compactxml dataset platform version; do
  [[ -f $prefix/include/tolvane/$header.h ]] || fail "include/tolvane/$header.h missing"
done
[[ -f $prefix/share/man/man1/tolvane-xml.1 ]] || fail "the man page is not installed"

# The installed tolvane finds its engine through its RUNPATH, from any folder.
readelf -d "$prefix/bin/tolvane" | grep -q 'RUNPATH.*\$ORIGIN/../lib' ||
  fail "bin/tolvane has no RUNPATH \$ORIGIN/../lib"
mkdir "$work/run"
"$build/bin/tolvane-genmarks" --rows 40 --output "$work/run/marks.sml" </dev/null >/dev/null
report=$(cd "$work/run" && "$prefix/bin/tolvane" </dev/null 2>&1) || fail "tolvane failed: $report"
grep -q '^DataSet LoadFromFile ./tmp/tmp.cds: ' <<<"$report" || fail "no dataset lines: $report"
grep -q '^Finished. Press ENTER to exit...$' <<<"$report" || fail "no end: $report"

expect_examples() {  # folder with the four programs built against the installed copy
  local bin=$1 out
  for name in sax_count pdom_edit compact_document client_dataset; do
    rm -rf "$work/out" && mkdir "$work/out"
    local argument=$work/out
    [[ $name == sax_count ]] && argument=$source/examples/expected/input.xml
    # Run from a folder without the engine: the installed copy's lib folder must be found.
    out=$(cd "$work/out" && "$bin/$name" "$argument") || fail "$bin/$name failed"
    [[ $out == "$(cat "$source/examples/expected/$name.txt")" ]] ||
      fail "$bin/$name printed: $out"
  done
}

# find_package(tolvane): the examples' own project against the prefix.
cmake -S "$source/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" \
  >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/examples" -j 2 >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
expect_examples "$work/examples"

# pkg-config: the same programs with a plain compiler command.
export PKG_CONFIG_PATH=$prefix/lib/pkgconfig
mkdir "$work/pc"
for pair in sax_count:tolvane-tokenizer pdom_edit:tolvane compact_document:tolvane-compactxml \
            client_dataset:tolvane-dataset; do
  name=${pair%%:*} package=${pair#*:}
  # shellcheck disable=SC2046,SC2086
  c++ -std=c++20 -Wall -Wextra -Werror $flags "$source/examples/$name.cc" -o "$work/pc/$name" \
    $(pkg-config --cflags --libs "$package") || fail "pkg-config build of $name ($package)"
done
expect_examples "$work/pc"
echo "installed copy: headers, RUNPATH, tolvane, find_package and pkg-config examples pass"
