#!/usr/bin/env bash
# Installs a build into a scratch prefix as `cmake --install` does for a user and checks what
# arrives: only the two programs, which run from there, and their manual pages; a valid desktop
# entry and systemd user unit naming them; the icon in every size; the copyright file.
#   install_test.sh BUILD_DIR [CMAKE]
set -euo pipefail
build=$1
cmake=${2:-cmake}
scratch=$(mktemp -d "${TMPDIR:-/tmp}/orvalith-install.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
prefix=$scratch/prefix
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >"$scratch/install.log"

# Tests, benchmarks and fuzzers stay in the build tree.
programs=$(ls "$prefix/bin" | sort | tr '\n' ' ')
[[ $programs == "orvalith-client orvalith-host " ]] || fail "bin holds: $programs"
strays=$(find "$prefix" \( -name 'test_*' -o -name 'bench_*' -o -name 'fuzz_*' -o -name '*.a' \) \
  -print)
[[ -z $strays ]] || fail "installed beside the programs: $strays"

"$prefix/bin/orvalith-host" --help | grep -q '^Usage: orvalith-host' || fail "orvalith-host --help"
"$prefix/bin/orvalith-client" --help >/dev/null || fail "orvalith-client --help"
if QT_QPA_PLATFORM=offscreen XDG_CONFIG_HOME="$scratch/config" \
  "$prefix/bin/orvalith-host" --screenshots "$scratch/shots" >"$scratch/shots.log" 2>&1; then
  count=$(find "$scratch/shots" -name '*.png' | wc -l)
  [[ $count -ge 11 ]] || fail "--screenshots wrote $count images"
else
  fail "orvalith-host --screenshots"
  cat "$scratch/shots.log" >&2
fi

entry=$prefix/share/applications/orvalith-host.desktop
desktop-file-validate "$entry" || fail "desktop-file-validate $entry"
grep -qx 'Exec=orvalith-host' "$entry" || fail "the desktop entry starts something else"

unit=$prefix/lib/systemd/user/orvalith-host.service
grep -qx "ExecStart=$prefix/bin/orvalith-host --headless" "$unit" ||
  fail "the unit starts: $(grep ExecStart "$unit")"
# A user manager of its own for the check, which needs no running systemd. It warns about what
# it ignores without failing: any word from it is a failure here.
mkdir -m 700 "$scratch/runtime"
if ! XDG_RUNTIME_DIR=$scratch/runtime systemd-analyze verify --user "$unit" \
  >"$scratch/verify.log" 2>&1 || [[ -s $scratch/verify.log ]]; then
  fail "systemd-analyze verify --user $unit"
  cat "$scratch/verify.log" >&2
fi

icons=$prefix/share/icons/hicolor
[[ -s $icons/scalable/apps/orvalith-host.svg ]] || fail "no scalable icon"
for size in 16 22 24 32 48 64 128 256; do
  png=$icons/${size}x${size}/apps/orvalith-host.png
  # The width and height in the PNG header, big-endian.
  read -r -a header < <(od -An -tu1 -j16 -N8 "$png" 2>/dev/null || true)
  if [[ ${#header[@]} -ne 8 ]]; then
    fail "no icon $png"
    continue
  fi
  width=$(((header[2] << 8) | header[3]))
  height=$(((header[6] << 8) | header[7]))
  [[ $width == "$size" && $height == "$size" ]] || fail "$png is ${width}x${height}"
done

for program in orvalith-host orvalith-client; do
  page=$prefix/share/man/man1/$program.1.gz
  [[ -s $page ]] || fail "no manual page $page"
done

copyright=$prefix/share/doc/orvalith-host/copyright
head -n 1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  fail "$copyright is not machine-readable"

if [[ $failures -gt 0 ]]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "Installed and checked in $prefix"
