#!/usr/bin/env bash
# reproducible_test.sh: clones the current commit twice, at paths of
# different lengths, makes the Debian package and the Windows zip in each
# with the documented commands, and fails unless both pairs are
# byte-identical.
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && git rev-parse --show-toplevel)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

for clone in "$work/first" "$work/second/at/another/path"; do
  git clone --quiet --no-local "$repo" "$clone"
  (
    cd "$clone"
    cmake --workflow --preset release >"$work/log" 2>&1 ||
      { cat "$work/log"; exit 1; }
    cmake --workflow --preset windows-x86-release >"$work/log" 2>&1 ||
      { cat "$work/log"; exit 1; }
  )
done

status=0
for artifact in build-release/countdown_*.deb build-windows-x86-release/countdown-*.zip; do
  # shellcheck disable=SC2086
  first=$(cd "$work/first" && echo $artifact)
  sums=$(cd "$work" && sha256sum "first/$first" "second/at/another/path/$first")
  echo "$sums"
  if [ "$(echo "$sums" | awk '{print $1}' | sort -u | wc -l)" -ne 1 ]; then
    echo "reproducible_test: $first differs between the two clones" >&2
    status=1
  fi
done
exit $status
