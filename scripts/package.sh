#!/usr/bin/env bash
# Builds the Debian package of the host and checks it with lintian: a Release build in
# build-package/ (or the build directory given, such as an existing Release build/), installed
# under /usr by CPack's DEB generator, which names the libraries' packages through dpkg-shlibdeps.
# Leaves orvalith-host_<version>_<arch>.deb in the repository's root, for
# `sudo apt install ./orvalith-host_*.deb`. Fails when lintian reports an error.
#   scripts/package.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-package}

# On a shared machine, ORVALITH_BUILD_LOCK names a lock file the build steps take turns on.
locked=()
[[ -n ${ORVALITH_BUILD_LOCK:-} ]] && locked=(flock "$ORVALITH_BUILD_LOCK")

scripts/deps.sh
# The changelog's date is the last commit's: the same sources make the same package.
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH
"${locked[@]}" cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DORVALITH_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
"${locked[@]}" ninja -C "$build" -j2

rm -f "$build"/orvalith-host_*.deb
(cd "$build" && cpack -G DEB >cpack.log) || { cat "$build/cpack.log" >&2; exit 1; }
debs=("$build"/orvalith-host_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || { echo "CPack made no package" >&2; exit 1; }
rm -f orvalith-host_*.deb
cp "${debs[0]}" .
deb=$(basename "${debs[0]}")

dpkg-deb --field "$deb" Package Version Architecture Depends Recommends
# lintian exits non-zero on errors; its warnings are listed without failing the build.
echo "lintian:"
lintian "$deb"
echo "Built $deb"
