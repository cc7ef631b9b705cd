#!/usr/bin/env bash
# Installs what is missing, checks the sources' layout, builds with AddressSanitizer and
# UndefinedBehaviorSanitizer, starts the services the tests use (Xvfb + openbox, PulseAudio) and
# runs every test, the fuzz targets' corpus replays included.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
# Seconds, before the build: a layout slip fails at once.
scripts/format-check.sh
# Unoptimised with line tables only: the build dominates the suite's time (hot loops keep -O1).
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVALITH_SANITIZE=ON -DORVALITH_WERROR=ON \
  -DCMAKE_CXX_FLAGS= -DCMAKE_CXX_FLAGS_DEBUG=-g1 >/dev/null
ninja -C build-asan -j2

source scripts/lib/services.sh
trap stop_services EXIT
start_virtual_desktop
start_sound_server

# Tests write settings into a scratch configuration directory, never the user's.
export XDG_CONFIG_HOME="$services_dir/config"
ctest --test-dir build-asan --output-on-failure -j2 "$@"
