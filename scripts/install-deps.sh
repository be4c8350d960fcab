#!/usr/bin/env bash
# Installs every Debian package zelvorine needs to build, run and test.
# Idempotent: asks apt only for what is missing, and stays quiet when nothing is.
set -euo pipefail

packages=(
  # build
  build-essential cmake pkg-config git
  libglfw3-dev libepoxy-dev libsdl2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  librsvg2-dev libcairo2-dev
  nlohmann-json3-dev libglm-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  # the sanitized suite and the libFuzzer targets
  clang
  # run without a display, and the test rig
  xvfb xauth xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xdotool
  libgl1-mesa-dri libglx-mesa0 mesa-utils
  ffmpeg librsvg2-bin imagemagick
  # the picture checks (tools/checks): arrays, the shader through a second driver (zink on
  # lavapipe) and a second compiler
  python3-numpy mesa-vulkan-drivers glslang-tools
  # the split export over several jobs or machines
  parallel
  python3
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
