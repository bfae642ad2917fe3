#!/bin/sh
# wrap_program.sh PROGRAM EMULATOR SYSROOT LINK_COMMAND...
# The cross build's link rule: runs LINK_COMMAND, which links PROGRAM.elf,
# then writes at PROGRAM a shell script that runs PROGRAM.elf under EMULATOR
# with SYSROOT as the target's root, keeping the process id (exec) and
# argv[0]. A program of the build that starts another one (a test starting
# a child program or the example) thus starts it under the emulator too.
# QOR_QEMU and QOR_CROSS_SYSROOT override both when the script runs; the
# program finds the emulator's name in QOR_EMULATOR.
set -e
program=$1
emulator=$2
sysroot=$3
shift 3
"$@"
cat > "$program.tmp" <<SCRIPT
#!/bin/sh
# Runs $(basename "$program").elf, a PowerPC program, under the emulator (written by the build).
QOR_EMULATOR="\${QOR_QEMU:-$emulator}"
export QOR_EMULATOR
exec "\$QOR_EMULATOR" -L "\${QOR_CROSS_SYSROOT:-$sysroot}" -0 "\$0" "\$0.elf" "\$@"
SCRIPT
chmod 755 "$program.tmp"
mv -f "$program.tmp" "$program"
