#!/usr/bin/env bash
# package_test.sh BUILD_DIR [--install]
# Builds the Debian package from a built tree, checks what it holds, and runs
# the packed program. With --install (as root, on a machine that may be
# changed) it also installs the package with dpkg and removes it again.
set -euo pipefail
build=$1
install=${2:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

(cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
deb=$(echo "$work"/out/*.deb)
echo "package: $(basename "$deb")"
dpkg-deb --info "$deb" | grep -E '^ (Package|Version|Architecture|Depends|Section):'

dpkg-deb -x "$deb" "$work/root"
test -x "$work/root/usr/bin/countdown"
test -f "$work/root/usr/share/man/man6/countdown.6"
warnings=$(groff -man -ww -z "$work/root/usr/share/man/man6/countdown.6" 2>&1)
test -z "$warnings" || { echo "$warnings"; exit 1; }

# With no terminal the packed program writes the menu and ends with 1.
expect_no_terminal() {
  local status=0
  setsid -w "$1" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
  test "$status" -eq 1
  grep -qx '7) 20000' "$work/stdout"
  grep -q 'no key can be read from the terminal' "$work/stderr"
}
expect_no_terminal "$work/root/usr/bin/countdown"

if [ "$install" = --install ]; then
  dpkg -i "$deb"
  expect_no_terminal /usr/bin/countdown
  test -f /usr/share/man/man6/countdown.6
  dpkg -r countdown
  test ! -e /usr/bin/countdown
  test ! -e /usr/share/man/man6/countdown.6
  ! dpkg -s countdown >/dev/null 2>&1
  echo "installed and removed cleanly"
fi
echo "package checked"
