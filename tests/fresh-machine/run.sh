#!/bin/sh
# tests/fresh-machine/run.sh [WORK_DIR]
#
# The README's commands, as written, on a fresh minimal Debian of this
# machine's release: makes one in a chroot with debootstrap --variant=minbase
# from this machine's own apt sources (read now from /etc/apt/sources.list
# and /etc/apt/sources.list.d/), copies the tracked files of this checkout
# into it (as they are in the working tree), installs exactly the packages of
# the README's apt-get line (no recommended packages), and runs there
#   - the README's test command, which must pass, and
#   - the README's example command, its standard input a pipe that sends a
#     CTRL-C (the byte 0x03) and an Enter once the example runs, which must
#     end with status 0; the README's qor-break must exist after it.
# The README marks each of these lines with a comment "<!-- fresh-machine:
# packages|test|example -->" on the line before; they are read from there.
# Prints the time of each step and the test counts. Needs root and
# debootstrap (apt-get install debootstrap). WORK_DIR (default: a new folder
# under /var/tmp) is removed at the end unless QOR_KEEP_CHROOT=1.
# CMAKE_BUILD_PARALLEL_LEVEL is passed on into the chroot.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
src=$(cd "$here/../.." && pwd)
readme=$src/README.md

fail() { echo "fresh-machine: $*" >&2; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "needs root (debootstrap, chroot and mounts)"
command -v debootstrap >/dev/null 2>&1 || fail "needs debootstrap (apt-get install debootstrap)"

# The README's line after the marker, without its indentation.
readme_line() {
    line=$(awk -v mark="<!-- fresh-machine: $1 -->" 'found { print; exit } $0 == mark { found = 1 }' "$readme" | sed 's/^    //')
    [ -n "$line" ] || fail "README.md has no line marked \"fresh-machine: $1\""
    printf '%s\n' "$line"
}
install_line=$(readme_line packages)
test_command=$(readme_line test)
example_command=$(readme_line example)
case $install_line in
    "apt-get install "*) packages=${install_line#apt-get install } ;;
    *) fail "the README's package line is not an apt-get install line: $install_line" ;;
esac

# This machine's release and apt sources, one "URI SUITE COMPONENTS..." a
# line, from both formats (one-line and deb822); disabled entries left out.
. /etc/os-release
codename=${VERSION_CODENAME:?no VERSION_CODENAME in /etc/os-release}
sources() {
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        sed -e 's/#.*//' -e 's/\[[^]]*\]//' "$f" | awk '$1 == "deb" { $1 = ""; print substr($0, 2) }'
    done
    for f in /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] || continue
        awk '
            function flush() {
                if (types ~ /(^| )deb( |$)/ && tolower(enabled) != "no")
                    for (u = 1; u <= nu; u++) for (s = 1; s <= ns; s++) print uris[u], suites[s], components
                types = ""; enabled = "yes"; nu = ns = 0; components = ""
            }
            BEGIN { enabled = "yes" }
            /^[ \t]*#/ { next }
            /^[ \t]*$/ { flush(); next }
            {
                field = tolower($1); sub(/:$/, "", field); $1 = ""; value = substr($0, 2)
                if (field == "types") types = value
                else if (field == "enabled") enabled = value
                else if (field == "uris") nu = split(value, uris, " ")
                else if (field == "suites") ns = split(value, suites, " ")
                else if (field == "components") components = value
            }
            END { flush() }' "$f"
    done
}
release_sources=$(sources | awk -v c="$codename" '$2 == c || index($2, c "-") == 1')
mirror=$(printf '%s\n' "$release_sources" | awk -v c="$codename" '$2 == c { print $1; exit }')
[ -n "$mirror" ] || fail "no apt source of this machine names the suite $codename"

work=${1:-}
[ -n "$work" ] || work=$(mktemp -d /var/tmp/qor-fresh-machine.XXXXXX)
root=$work/root
mounted=""
cleanup() {
    status=$?
    for m in $mounted; do umount -R "$m" 2>/dev/null || umount -l "$m" 2>/dev/null || true; done
    if [ "${QOR_KEEP_CHROOT:-0}" != 1 ]; then
        if [ -d "$root" ] && findmnt -rn -o TARGET | grep -q "^$root/"; then
            echo "fresh-machine: something is still mounted under $root; left in place" >&2
        else
            rm -rf --one-file-system "$work"
        fi
    fi
    exit $status
}
trap cleanup EXIT
trap 'exit 130' INT TERM

now() { date +%s; }
started=$(now)
step_start=$started
step() {
    t=$(now)
    echo "fresh-machine: $1 took $((t - step_start)) s"
    step_start=$t
}

echo "fresh-machine: Debian $codename from $mirror into $root"
mkdir -p "$root"
debootstrap --variant=minbase "$codename" "$root" "$mirror" > "$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap failed (log: $work/debootstrap.log)"; }
printf '%s\n' "$release_sources" | sed 's/^/deb /' > "$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
step "debootstrap"

mount -t proc proc "$root/proc"
mounted="$root/proc $mounted"
mount --rbind /dev "$root/dev"
mount --make-rslave "$root/dev"
mounted="$root/dev $mounted"

# A clean checkout: the tracked files as they are in the working tree.
mkdir -p "$root/root/qor"
snapshot=$(git -C "$src" stash create)
git -C "$src" archive --format=tar "${snapshot:-HEAD}" | tar -x -C "$root/root/qor"

in_chroot() {
    chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb DEBIAN_FRONTEND=noninteractive \
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
        ${CMAKE_BUILD_PARALLEL_LEVEL:+CMAKE_BUILD_PARALLEL_LEVEL=$CMAKE_BUILD_PARALLEL_LEVEL} \
        /bin/sh -c "cd /root/qor && $1"
}

echo "fresh-machine: $install_line"
in_chroot "apt-get update -qq && apt-get install -y -qq --no-install-recommends $packages" \
    > "$work/install.log" 2>&1 || { tail -n 20 "$work/install.log" >&2; fail "apt-get install failed"; }
step "apt-get install"

echo "fresh-machine: $test_command"
if ! in_chroot "$test_command" > "$work/test.log" 2>&1; then
    tail -n 40 "$work/test.log" >&2
    fail "the README's test command failed (log: $work/test.log)"
fi
counts=$(grep -E "tests passed, [0-9]+ tests failed out of [0-9]+" "$work/test.log" | tail -n 1)
skipped=$(sed -n '/The following tests did not run:/,/^$/p' "$work/test.log" | grep -c "(Skipped)" || true)
step "the test command"

# The example waits for its break keys: they go in through a pipe once its
# worker thread has started (a CTRL-C before that only cuts the start
# short). The keys' writer holds the pipe open until then.
echo "fresh-machine: $example_command"
cat > "$root/tmp/run-example.sh" <<SCRIPT
cd /root/qor
rm -f /tmp/keys /tmp/example.log /tmp/example.status
mkfifo /tmp/keys
{ timeout 1200 sh -c '$example_command' < /tmp/keys > /tmp/example.log 2>&1; echo \$? > /tmp/example.status; } &
exec 3> /tmp/keys
until grep -q 'MyThread::OnEntry' /tmp/example.log 2>/dev/null || [ -e /tmp/example.status ]; do sleep 0.5; done
sleep 1
printf '\\003\\n' >&3
exec 3>&-
wait
cat /tmp/example.log
exit \$(cat /tmp/example.status)
SCRIPT
if ! in_chroot "sh /tmp/run-example.sh" > "$work/example.log" 2>&1; then
    tail -n 40 "$work/example.log" >&2
    fail "the README's example command failed (log: $work/example.log)"
fi
[ -x "$root/root/qor/build/example/hosted/qor-break" ] || fail "no qor-break after the example command"
step "the example command"

echo "fresh-machine: passed in $(( $(now) - started )) s; packages: $packages"
echo "fresh-machine: tests: $counts ($skipped of them skipped)"
