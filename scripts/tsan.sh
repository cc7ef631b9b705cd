#!/usr/bin/env bash
# ThreadSanitizer run of the networking, engine, capture and input tests, on X11 and sway (and
# the host binary they start): installs what is missing, builds build-tsan, starts the test
# services and runs the tests. Any race report, in a test or in a child host, fails the run. Too
# slow for test.sh; run it before every release.
set -euo pipefail
cd "$(dirname "$0")/.."

targets=(
  orvalith-host
  test_support test_signaling test_transport
  test_media_capture_unit test_media_capture test_media_audio test_media_video test_input
  test_support_blocking test_engine test_engine_e2e test_engine_faults test_headless_host test_client
  test_device_approval test_local_network test_platform test_platform_wlroots test_wayland_e2e test_portal_e2e
)

# On a shared machine, ORVALITH_BUILD_LOCK names a lock file the build steps take turns on.
locked=()
[[ -n ${ORVALITH_BUILD_LOCK:-} ]] && locked=(flock "$ORVALITH_BUILD_LOCK")

scripts/deps.sh
"${locked[@]}" cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DORVALITH_TSAN=ON -DORVALITH_WERROR=ON \
  -DCMAKE_CXX_FLAGS=-O1 >/dev/null
"${locked[@]}" ninja -C build-tsan -j2 "${targets[@]}"

source scripts/lib/services.sh
trap stop_services EXIT
start_virtual_desktop
start_sound_server

export XDG_CONFIG_HOME="$services_dir/config"
# Every instrumented process, children included, writes its reports beside the others and
# stops at the first one with status 66.
reports="$services_dir/tsan"
mkdir -p "$reports"
# GLib's slice allocator hands memory between threads through its own magazines, which TSan
# cannot follow in the uninstrumented library: plain malloc instead, which it can.
export G_SLICE=always-malloc
export TSAN_OPTIONS="halt_on_error=1 exitcode=66 second_deadlock_stack=1 \
suppressions=$PWD/scripts/tsan.supp log_path=$reports/report"

status=0
# Only the targets above are built here; the other test binaries show up as *_NOT_BUILT.
ctest --test-dir build-tsan --output-on-failure -j2 -E '_NOT_BUILT$' \
  -L '^(support|signaling|transport|media|engine|app|client|input|platform|wayland|portal)$' "$@" || status=$?

shopt -s nullglob
found=("$reports"/report.*)
if ((${#found[@]})); then
  echo "ThreadSanitizer: ${#found[@]} report(s)" >&2
  cat "${found[@]}" >&2
  status=1
fi
exit "$status"
