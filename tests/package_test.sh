#!/usr/bin/env bash
# package_test.sh BUILD_DIR [--install]
# Makes the artifact of a built tree, the Debian package of a native tree or
# the zip of a Windows tree, and checks what a user gets: the platform's own
# checks, the files and their places, and the program in it. With --install
# (as root, on a machine that may be changed) the package is also installed
# with dpkg and removed again.
set -euo pipefail
build=$(cd "$1" && pwd)
install=${2:-}
source_dir=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package_test: $*" >&2
  exit 1
}

# No path of the build machine may be left in what users download.
expect_no_build_paths() {
  local where
  for where in "$source_dir" "$build"; do
    if grep -rqF "$where" "$1"; then
      fail "$where is left in the artifact"
    fi
  done
}

# With no terminal the packed program writes the menu and ends with 1.
expect_no_terminal() {
  local status=0
  setsid -w "$@" </dev/null >"$work/stdout" 2>"$work/stderr" || status=$?
  test "$status" -eq 1 || fail "$* ended with $status without a terminal"
  grep -q '^7) 20000' "$work/stdout" || fail "$* wrote no menu"
  grep -q 'no key can be read from the terminal' "$work/stderr" ||
    fail "$* did not say why it ended"
}

check_deb() {
  (cd "$build" && cpack -G DEB -B "$work/out" >/dev/null)
  local deb
  deb=$(echo "$work"/out/*.deb)
  echo "package: $(basename "$deb"), $(stat -c %s "$deb") bytes"
  local version
  version=$(dpkg-deb -f "$deb" Version)
  [[ $(basename "$deb") == "countdown_${version}_"*.deb ]] ||
    fail "the file name lacks the version $version"

  local findings status=0
  findings=$(lintian --fail-on error,warning "$deb" 2>&1) || status=$?
  echo "lintian:"
  echo "$findings" | grep -v '^running with root privileges' || true
  [ "$status" -eq 0 ] || fail "lintian finds fault"

  dpkg-deb -c "$deb" | awk '{print $6}' | sort >"$work/contents"
  diff -u - "$work/contents" <<'EOF' || fail "the package holds other files"
./usr/
./usr/games/
./usr/games/countdown
./usr/share/
./usr/share/doc/
./usr/share/doc/countdown/
./usr/share/doc/countdown/changelog.gz
./usr/share/doc/countdown/copyright
./usr/share/man/
./usr/share/man/man6/
./usr/share/man/man6/countdown.6.gz
EOF

  local root=$work/root
  dpkg-deb -x "$deb" "$root"
  local doc=$root/usr/share/doc/countdown
  head -1 "$doc/copyright" |
    grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    fail "the copyright file is not machine-readable"
  grep -qx 'License: Expat' "$doc/copyright" || fail "the copyright file names no MIT licence"
  [ "$(zcat "$doc/changelog.gz" | dpkg-parsechangelog -l- -S Version)" = "$version" ] ||
    fail "the changelog's last entry is not version $version"
  local warnings
  warnings=$(zcat "$root/usr/share/man/man6/countdown.6.gz" | groff -man -ww -z 2>&1)
  [ -z "$warnings" ] || fail "groff: $warnings"
  expect_no_build_paths "$root"
  expect_no_terminal "$root/usr/games/countdown"

  if [ "$install" = --install ]; then
    dpkg -i "$deb"
    expect_no_terminal /usr/games/countdown
    man -w countdown | grep -q '/usr/share/man/man6/countdown.6.gz' ||
      fail "man does not find countdown(6)"
    dpkg -r countdown
    [ ! -e /usr/games/countdown ] || fail "dpkg -r left the program"
    [ ! -e /usr/share/doc/countdown ] || fail "dpkg -r left the documents"
    ! dpkg -s countdown >/dev/null 2>&1 || fail "dpkg still lists the package"
    echo "installed and removed cleanly"
  fi
}

# Whether the file holds the text as Windows resources store it, UTF-16LE.
holds_utf16() {
  python3 - "$1" "$2" <<'EOF'
import sys
sys.exit(0 if sys.argv[2].encode("utf-16-le") in open(sys.argv[1], "rb").read() else 1)
EOF
}

check_zip() {
  (cd "$build" && cpack -G ZIP -B "$work/out" >/dev/null)
  local zip
  zip=$(echo "$work"/out/*.zip)
  local version
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
  local top=countdown-$version-win32
  echo "zip: $(basename "$zip"), $(stat -c %s "$zip") bytes"
  [ "$(basename "$zip")" = "$top.zip" ] || fail "the file name lacks the version $version"
  unzip -qt "$zip" >/dev/null || fail "unzip finds the archive broken"
  unzip -Z1 "$zip" | sort >"$work/contents"
  diff -u - "$work/contents" <<EOF || fail "the zip holds other files"
$top/LICENSE.txt
$top/README.txt
$top/countdown.exe
EOF

  unzip -q "$zip" -d "$work/root"
  local root=$work/root/$top
  local text
  for text in README.txt LICENSE.txt; do
    # Every line ends with CR LF, the last one too.
    python3 - "$root/$text" <<'EOF' || fail "$text has line ends other than CR LF"
import sys
data = open(sys.argv[1], "rb").read()
sys.exit(0 if data.endswith(b"\r\n") and data.count(b"\n") == data.count(b"\r\n") else 1)
EOF
  done

  local exe=$root/countdown.exe
  echo "countdown.exe: $(stat -c %s "$exe") bytes"
  local objdump=i686-w64-mingw32-objdump
  "$objdump" -p "$exe" >"$work/headers"
  grep -q 'file format pei-i386' "$work/headers" || fail "countdown.exe is no PE32 program"
  grep -q '(Windows CUI)' "$work/headers" || fail "countdown.exe is no console program"
  grep -qE '^Time/Date[[:space:]]+Thu Jan  1 00:00:00 1970' "$work/headers" ||
    fail "countdown.exe carries a link time"
  "$objdump" -t "$exe" | grep -qx 'no symbols' || fail "countdown.exe is not stripped"
  local value
  for value in ProductName countdown FileDescription \
    "Count down from a chosen length on the text console" \
    FileVersion "$version" LegalCopyright \
    "Copyright (c) 2026 The countdown authors"; do
    holds_utf16 "$exe" "$value" || fail "countdown.exe's version information lacks '$value'"
  done
  for value in 'level="asInvoker"' '{e2011457-1546-43c5-a5fe-008deee3d3f0}' \
    '{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}'; do
    grep -qF "$value" "$exe" || fail "countdown.exe's manifest lacks $value"
  done
  expect_no_build_paths "$root"
}

if [ -e "$build/countdown.exe" ]; then
  check_zip
else
  check_deb
fi
echo "package checked"
