#!/bin/sh
# Runs a program of the PowerPC build on the host: an ELF file under
# qemu-ppc with the cross compiler's tree as its root, anything else (the
# build's wrapper scripts, host tools) as it is.
# QOR_QEMU (default qemu-ppc) and QOR_CROSS_SYSROOT (default
# /usr/powerpc-linux-gnu) choose the emulator and the tree. The program
# finds the emulator's name in QOR_EMULATOR.
program=$1
[ -n "$program" ] || { echo "usage: $0 program [arguments...]" >&2; exit 2; }
shift
magic=$(head -c 4 "$program" 2>/dev/null | od -An -c | tr -d ' ')
if [ "$magic" = '177ELF' ]; then
    # Tells a program that it runs emulated (what it sees of the host's
    # processes, such as their caught signals in /proc, is the emulator's).
    QOR_EMULATOR=${QOR_QEMU:-qemu-ppc}
    export QOR_EMULATOR
    exec "${QOR_QEMU:-qemu-ppc}" -L "${QOR_CROSS_SYSROOT:-/usr/powerpc-linux-gnu}" "$program" "$@"
fi
exec "$program" "$@"
