#!/usr/bin/env bash
# Installs the Debian 12 packages the host, its tests, benchmarks and package need;
# `scripts/deps.sh fuzz` adds the clang toolchain the libFuzzer build takes. Idempotent: only
# missing packages are installed.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config
  libboost1.81-dev nlohmann-json3-dev libspdlog-dev libfmt-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libxcb1-dev libxcb-composite0-dev libxcb-shm0-dev libxcb-damage0-dev
  libxcb-ewmh-dev libxcb-icccm4-dev libxcb-randr0-dev libxcb-xfixes0-dev libxcb-xtest0-dev
  libxcb-xkb-dev libxcb-xinput-dev x11-xkb-utils xkb-data
  libx264-dev libyuv-dev libopus-dev libpulse-dev libpng-dev
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
  libsdl2-dev libsdl2-ttf-dev fonts-dejavu-core
  xvfb openbox x11-apps x11-utils xdotool pulseaudio pulseaudio-utils
  sway foot wayland-protocols libwayland-dev libxkbcommon-dev
  pipewire pipewire-bin wireplumber libpipewire-0.3-dev libspa-0.2-dev
  xdg-desktop-portal dbus-daemon dbus-bin python3-dbus
  gir1.2-gtk-3.0 python3-gi python3-gi-cairo
  ffmpeg
  qt6-base-dev libqt6svg6 libgl-dev adwaita-icon-theme trayer
  clang-format
  librsvg2-bin desktop-file-utils systemd lintian
)
if [[ ${1:-} == fuzz ]]; then
  packages+=(clang libclang-rt-14-dev)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
