#!/bin/sh
# platform_sources_test.sh SOURCE_DIR WORK_DIR
#
# The platform's build, on paper: configures the project with the
# platform's toolchain file (cmake/toolchains/ppc-amigaos.cmake) and
# QOR_HOSTED=OFF, then builds libqor++.a and compiles the example, with
# the platform's headers alone on the include path and the stand-in's
# sources left out. The platform's compiler is not on this machine: in its
# place stand small scripts named ppc-amigaos-gcc/g++/ar/ranlib that call
# Debian's PowerPC cross compiler (the same processor, 32-bit big-endian)
# and drop the platform's own options (-athread=..., -lauto), and the
# stand-in's header tree (hosted/include), with the timer's records
# respelt as the SDK spells them, plays the SDK's include_h.
# What this proves: the toolchain file and the QOR_HOSTED=OFF build
# configure, and the library and the example compile warning-free as
# C++17 against nothing but the platform's headers, through the
# toolchain's names header (ppc-amigaos-names.h) where the SDK's
# spelling differs. That the header maps every name the library uses is
# platform_sources_test.py's check.
set -eu
src=$(cd "$1" && pwd)
work=$2
rm -rf "$work"
mkdir -p "$work/bin" "$work/sdk/include"
# The SDK's include_h: the stand-in's headers, with the timer's records
# spelt as the SDK spells them. Their struct timeval is the host's, which
# the SDK does not use: a TimeVal of 32-bit fields stands in its place.
# Then every mapping of the toolchain's names header is applied to the
# timer's headers, so the library compiles through the header as it does
# against the SDK's.
cp -R "$src/hosted/include" "$work/sdk/include/include_h"
timer_h="$work/sdk/include/include_h/devices/timer.h"
sed -i 's|^#include <sys/time.h>$|struct timeval { uint32 tv_sec; uint32 tv_usec; };|' "$timer_h"
grep -q '^struct timeval {' "$timer_h" || { echo "devices/timer.h: no host timeval to respell"; exit 1; }
sed -n 's/^#define \([A-Za-z_][A-Za-z0-9_]*\) \([A-Za-z_][A-Za-z0-9_]*\)$/s|\\<\1\\>|\2|g/p' \
    "$src/cmake/toolchains/ppc-amigaos-names.h" >"$work/respell.sed"
[ -s "$work/respell.sed" ] || { echo "the names header maps nothing"; exit 1; }
sed -i -f "$work/respell.sed" "$timer_h" "$work/sdk/include/include_h/interfaces/timer.h"

for tool in gcc g++ ar ranlib; do
    cat > "$work/bin/ppc-amigaos-$tool" <<EOF
#!/bin/sh
# Stands in for the platform's ppc-amigaos-$tool.
for arg do
    shift
    case \$arg in
        -athread=*|-lauto) ;;
        *) set -- "\$@" "\$arg" ;;
    esac
done
exec powerpc-linux-gnu-$tool "\$@"
EOF
    chmod +x "$work/bin/ppc-amigaos-$tool"
done

cmake -S "$src" -B "$work/build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$src/cmake/toolchains/ppc-amigaos.cmake" \
    -DAMIGAOS_CROSS_PREFIX="$work/bin" -DAMIGAOS_SDK="$work/sdk" \
    -DQOR_WERROR=ON >"$work/configure.log" 2>&1 || { cat "$work/configure.log"; exit 1; }

grep -q '^QOR_HOSTED:BOOL=OFF$' "$work/build/CMakeCache.txt" || { echo "QOR_HOSTED is not OFF"; exit 1; }
if grep -q 'hosted/src/' "$work/build/build.ninja"; then
    echo "the platform's build compiles the stand-in's sources"
    exit 1
fi

cmake --build "$work/build" --target qor++ examples/CMakeFiles/qor_example.dir/test.cpp.obj -- -j2

test -f "$work/build/libqor++.a" || { echo "libqor++.a was not built"; exit 1; }
for object in qor_thread qor_exception qor_timer qor_hook; do
    powerpc-linux-gnu-ar t "$work/build/libqor++.a" | grep -q "^$object.cpp.obj$" ||
        { echo "libqor++.a lacks $object"; exit 1; }
done
# The example's object refers to the platform's interfaces, which the
# platform's start-up and libauto provide, and to nothing of the stand-in
# but what its headers define inline.
undefined=$(powerpc-linux-gnu-nm -C -u "$work/build/examples/CMakeFiles/qor_example.dir/test.cpp.obj" | grep -c 'hosted::detail' || true)
[ "$undefined" -eq 0 ] || { echo "the example refers to the stand-in's internals"; exit 1; }
echo "platform build on paper: libqor++.a and the example compiled with QOR_HOSTED=OFF"
