#!/usr/bin/env bash
# Runs a test on a headless sway of its own (and a PulseAudio server of its own, which the host
# under test wants): every case gets a fresh compositor, so no window or input state leaks from one
# case into the next. Listing the cases needs no desktop.
set -euo pipefail
for arg in "$@"; do
  [[ $arg == --gtest_list_tests ]] && exec "$@"
done

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/services.sh"
trap stop_services EXIT
start_wayland_desktop
start_sound_server
# Tests write settings into a scratch configuration directory, never the user's.
export XDG_CONFIG_HOME="$services_dir/config"
export ORVALITH_WAYLAND_FIXTURE="$here/fixture_window.py"

run_test "$@"
