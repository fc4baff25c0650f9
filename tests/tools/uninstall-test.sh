#!/bin/sh
# kelvoctl /Uninstall /F for real, in a prefix of its own: the registry files are copied and
# the system directory is a folder of links to the build prefix's, so that removing the trap
# server there touches no other test. It checks that the stored tasks of the user and the
# machine, the task counter and the trap server are gone, with the server running meanwhile.
# Usage: uninstall-test.sh BINDIR
set -u
bin=$1
: "${WINEPREFIX:?uninstall-test: WINEPREFIX must name the prefix of the build}"
src=$WINEPREFIX
work=$(mktemp -d /tmp/kelvo-uninstall.XXXXXX)
fail() { echo "uninstall-test: $*" >&2; exit 1; }
cleanup() { WINEPREFIX="$work/prefix" wineserver -k >/dev/null 2>&1; rm -rf "$work"; }
trap cleanup EXIT

mkdir -p "$work/prefix/drive_c/windows/system32" || fail "no work folder"
for f in "$src"/*.reg "$src"/.update-timestamp; do
  [ -e "$f" ] && { cp -a "$f" "$work/prefix/" || fail "the prefix cannot be copied"; }
done
mkdir "$work/prefix/dosdevices" && ln -s ../drive_c "$work/prefix/dosdevices/c:" &&
  ln -s / "$work/prefix/dosdevices/z:" || fail "no drives"
for e in "$src"/drive_c/* ; do
  [ "$(basename "$e")" = windows ] || ln -s "$e" "$work/prefix/drive_c/" || fail "drive_c cannot be linked"
done
for e in "$src"/drive_c/windows/* ; do
  [ "$(basename "$e")" = system32 ] || ln -s "$e" "$work/prefix/drive_c/windows/" || fail "windows cannot be linked"
done
for e in "$src"/drive_c/windows/system32/* ; do
  ln -s "$e" "$work/prefix/drive_c/windows/system32/" || fail "system32 cannot be linked"
done
sys="$work/prefix/drive_c/windows/system32"
rm -f "$sys/DadAziv.exe"
cp "$bin/DadAziv.exe" "$sys/DadAziv.exe" || fail "no trap server to install"

export WINEPREFIX="$work/prefix"
wineserver -p >/dev/null 2>&1
wine cmd /c exit >/dev/null 2>&1 </dev/null
# Output goes through a file: Wine's services started meanwhile would hold a pipe open.
ctl() { wine "$bin/kelvoctl.exe" "$@" </dev/null >"$work/out" 2>&1; tr -d '\r' <"$work/out"; }
regkey() { wine reg query "$1" >/dev/null 2>&1 </dev/null; }

wine "$bin/KelvoSrv.exe" /RegServer </dev/null >"$work/out" 2>&1 || fail "registration failed"
# One task of the user and one of the machine, stored; the server keeps running with them.
ctl /Create /Monitor message /Message Kelvo.Test.Uninstall /Action none /Flags nostart | grep -q "Created task" ||
  fail "no user task"
ctl /Create /Monitor message /Message Kelvo.Test.Uninstall /Action none /Flags nostart,machine |
  grep -q "Created task" || fail "no machine task"
regkey 'HKCU\Software\Ulmera\Tasks' || fail "the user's task is not stored"
regkey 'HKLM\Software\Ulmera\Tasks' || fail "the machine's task is not stored"
regkey 'HKLM\Software\Ulmera\Configuration' || fail "no task counter"

out=$(ctl /Uninstall /F)
echo "$out"
for expected in "stored task(s) of this user" "stored task(s) of the machine" \
                "the task counter HKEY_LOCAL_MACHINE\\Software\\Ulmera\\Configuration" \
                "the trap server C:\\windows\\system32\\DadAziv.exe" "Removed."; do
  case "$out" in *"$expected"*) ;; *) fail "the output does not say: $expected" ;; esac
done
case "$out" in *"(Y/N)"*) fail "/F asked" ;; esac
[ -e "$sys/DadAziv.exe" ] && fail "the trap server is still there"
[ -e "$bin/DadAziv.exe" ] || fail "the build's trap server went too"
# The server was ended first: nothing stores the tasks again.
for key in 'HKCU\Software\Ulmera\Tasks' 'HKLM\Software\Ulmera\Tasks' 'HKLM\Software\Ulmera\Configuration'; do
  regkey "$key" && fail "$key is still there"
done
again=$(ctl /Uninstall)
case "$again" in *"Nothing of the Kelvo server is left to remove."*) ;; *) fail "a second run found: $again" ;; esac
echo "uninstall-test: passed"
