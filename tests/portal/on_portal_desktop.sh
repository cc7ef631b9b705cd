#!/usr/bin/env bash
# Runs a test on a portal desktop of its own (D-Bus session bus, PipeWire and WirePlumber, the fake
# portal backend behind xdg-desktop-portal; see start_portal_desktop) and a PulseAudio server of
# its own, which the host under test wants. Every case gets a fresh desktop, so no session,
# restore token or record leaks from one case into the next. Listing the cases needs no desktop.
#
# The window source the backend shares is ORVALITH_PORTAL_SOURCE, by default pw_window_source
# next to the test binary. The test finds the backend's record in ORVALITH_PORTAL_LOG, writes the
# dialog's answer to ORVALITH_PORTAL_CONTROL and revokes every session with SIGUSR1 to
# ORVALITH_PORTAL_BACKEND_PID (fake_portal_backend.py says how).
#
# The cases of the suite RememberingPortalTest run on fake_portal_frontend.py in place of the real
# frontend and the backend: a portal that remembers shared windows, which the frontend here
# cannot (start_portal_desktop remembering).
set -euo pipefail
portal_mode=""
for arg in "$@"; do
  [[ $arg == --gtest_list_tests ]] && exec "$@"
  [[ $arg == --gtest_filter=RememberingPortalTest.* ]] && portal_mode=remembering
done

here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/lib/services.sh"
trap stop_services EXIT
export ORVALITH_PORTAL_SOURCE=${ORVALITH_PORTAL_SOURCE:-$(dirname "$1")/pw_window_source}
services_workdir
export ORVALITH_PORTAL_LOG="$services_dir/portal-record.jsonl"
export ORVALITH_PORTAL_CONTROL="$services_dir/portal-control.json"
start_portal_desktop "$portal_mode"
start_sound_server
# Tests write settings into a scratch configuration directory, never the user's.
export XDG_CONFIG_HOME="$services_dir/config"

run_test "$@"
