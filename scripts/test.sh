#!/usr/bin/env bash
# Installs what is missing, builds with AddressSanitizer and UndefinedBehaviorSanitizer, starts
# the services the tests use (Xvfb + openbox, PulseAudio) and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/deps.sh
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVALITH_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS=-O1 >/dev/null
ninja -C build-asan -j2

source scripts/lib/services.sh
trap stop_services EXIT
start_virtual_desktop
start_sound_server

# Tests write settings into a scratch configuration directory, never the user's.
export XDG_CONFIG_HOME="$services_dir/config"
ctest --test-dir build-asan --output-on-failure -j2 "$@"

# Fuzz smoke: every libFuzzer target for 10 s on its seed corpus (scripts/fuzz.sh 60 for more).
scripts/fuzz.sh 10
