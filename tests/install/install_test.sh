#!/usr/bin/env bash
# The install path as the top README gives it: installs the build into a
# staging prefix, builds C hosts against the installed files through
# pkg-config with an rpath, and runs them without LD_LIBRARY_PATH; checks the
# installed documentation against what the libraries write, and that a build
# without tests configures without GTest.
# usage: install_test.sh BUILD_DIR STAGE_DIR SOURCE_DIR
set -euo pipefail
build=$1 stage=$2 source=$3
here=$source/tests/install
fail() { echo "install test: $*" >&2; exit 1; }
rm -rf "$stage"
mkdir -p "$stage"
cmake --install "$build" --prefix "$stage" >"$stage.log" 2>&1 || { cat "$stage.log"; exit 1; }
unset LD_LIBRARY_PATH

# What the install holds.
for path in include/transport.h include/fnktools.h include/fnk_sa.h include/fnk_events.h \
            bin/tr_peer bin/tr_codec bin/FNKRI.exe bin/fnksrv \
            share/doc/fnk/README.md share/doc/fnk/docs/result-files.md \
            share/doc/fnk/Transport/README.md share/doc/fnk/FNKTOOLS/README.md share/doc/fnk/FNK_SA/README.md \
            share/doc/fnk/fnksrv/README.md share/doc/fnk/FNKRI/README.md; do
  [ -s "$stage/$path" ] || fail "no $path under $stage"
done

# A staging prefix, as the README says.
export PKG_CONFIG_PATH=$stage/lib/pkgconfig
for pc in transport fnktools fnk_sa; do
  pkg-config --exists "$pc" || fail "no $pc.pc in $PKG_CONFIG_PATH"
done
libdir=$(pkg-config --variable=libdir transport)
for lib in libTransport libFNKTOOLS libFNK_SA; do
  soname=$(objdump -p "$libdir/$lib.so" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "$lib.so.1" ] || fail "$lib.so: SONAME \"$soname\", want $lib.so.1"
done

# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror -D_POSIX_C_SOURCE=200112L -o "$stage/host" "$here/host.c" \
  $(pkg-config --cflags --libs transport fnktools fnk_sa) -Wl,-rpath,"$(pkg-config --variable=libdir transport)"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
mkdir -p "$stage/tmp"
output=$(TMPDIR=$stage/tmp "$stage/host" "$port") || fail "the host failed: $output"
echo "$output"
scan=$(tail -1 <<<"$output")

# The scan list is the example of the installed result-file page, line for line, with CR LF.
doc=$stage/share/doc/fnk/docs/result-files.md
example=$(awk '/^### Scan list/ {in_section = 1} in_section && /^```/ {if (block) exit; block = 1; next}
               block {print}' "$doc")
[ -n "$example" ] || fail "no scan-list example in $doc"
[ "$(tr -d '\r' <"$scan")" = "$example" ] || fail "$scan differs from the example in $doc: $(cat -A "$scan")"
[ "$(grep -c $'\r$' "$scan")" = "$(wc -l <"$scan")" ] || fail "$scan: lines do not end in CR LF"

# Without the rpath the loader does not look in a staging prefix (unless the
# machine itself has the library installed).
if ! /sbin/ldconfig -p | grep -q 'libTransport\.so\.1 '; then
  # shellcheck disable=SC2046
  cc -o "$stage/host-no-rpath" "$here/host.c" $(pkg-config --cflags --libs transport fnktools fnk_sa)
  if message=$("$stage/host-no-rpath" "$port" 2>&1); then fail "a host without rpath ran"; fi
  grep -q 'libTransport.so.1: cannot open shared object file' <<<"$message" ||
    fail "a host without rpath: \"$message\""
fi

# A server program with the stop-event header.
cc -Wall -Wextra -Werror -I"$stage/include" -o "$stage/server" "$here/server.c"
mkdir -m 700 "$stage/events"
"$stage/server" "$stage/events" || fail "the stop-event server failed"

# The installed tr_peer finds the installed library through its RUNPATH.
answer=$(printf 'level 2\nquit\n' | "$stage/bin/tr_peer" --plain)
[ "$answer" = 0 ] || fail "installed tr_peer answered \"$answer\""

# The libraries and programs alone: no GTest, no test targets.
rm -rf "$stage/tests-off"
cmake -S "$source" -B "$stage/tests-off" -DFNK_TESTS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$stage/tests-off.log" 2>&1 || { cat "$stage/tests-off.log"; exit 1; }
targets=$(cmake --build "$stage/tests-off" --target help)
grep -q 'Transport' <<<"$targets" || fail "FNK_TESTS=OFF: no Transport target"
if grep -E '_tests|gtest' <<<"$targets"; then fail "FNK_TESTS=OFF still builds tests"; fi
echo "install test: ok"
