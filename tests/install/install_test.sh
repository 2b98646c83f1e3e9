#!/usr/bin/env bash
# Installs the build into a staging prefix, builds a C99 host against the
# installed files through pkg-config alone, and runs it.
# usage: install_test.sh BUILD_DIR STAGE_DIR HOST_SOURCE
set -euo pipefail
build=$1 stage=$2 source=$3
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" >"$stage.log" 2>&1 || { cat "$stage.log"; exit 1; }

pcdir=$(dirname "$(find "$stage" -name transport.pc | head -1)")
export PKG_CONFIG_PATH=$pcdir PKG_CONFIG_LIBDIR=$pcdir
for pc in transport fnktools fnk_sa; do
  pkg-config --exists "$pc" || { echo "no $pc.pc under $stage"; exit 1; }
done
libdir=$(pkg-config --variable=libdir transport)
for lib in libTransport libFNKTOOLS libFNK_SA; do
  soname=$(objdump -p "$libdir/$lib.so" | awk '$1 == "SONAME" {print $2}')
  [ "$soname" = "$lib.so.1" ] || { echo "$lib.so: SONAME \"$soname\", want $lib.so.1"; exit 1; }
done
for program in tr_peer tr_codec FNKRI.exe fnksrv; do
  [ -x "$stage/bin/$program" ] || { echo "no $stage/bin/$program"; exit 1; }
done

# shellcheck disable=SC2046
cc -std=c99 -pedantic -Wall -Wextra -Werror -D_POSIX_C_SOURCE=200112L -o "$stage/host" "$source" \
  $(pkg-config --cflags --libs transport fnktools fnk_sa)
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
LD_LIBRARY_PATH=$libdir TMPDIR=$stage "$stage/host" "$port"

# The installed tr_peer finds the installed library through its RUNPATH.
answer=$(printf 'level 2\nquit\n' | env -u LD_LIBRARY_PATH "$stage/bin/tr_peer" --plain)
[ "$answer" = 0 ] || { echo "installed tr_peer answered \"$answer\""; exit 1; }
echo "install test: ok"
