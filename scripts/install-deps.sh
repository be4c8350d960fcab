#!/usr/bin/env bash
# Installs the Debian packages zelvorine needs, in one of two sets:
#   install-deps.sh run    what building the program and running it need (./run.sh)
#   install-deps.sh test   that and the test suite's tools, sanitizers, packaging tools (./test.sh;
#                          the default)
# Idempotent: asks apt only for what is missing, and stays quiet when nothing is.
set -euo pipefail

run_packages=(
  # build the program
  build-essential cmake pkg-config
  libglfw3-dev libx11-dev libepoxy-dev libsdl2-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  librsvg2-dev libcairo2-dev
  nlohmann-json3-dev libglm-dev
  # run it: Mesa's OpenGL, and a virtual display where there is none
  libgl1-mesa-dri libglx-mesa0
  xvfb xauth
)
test_packages=(
  git
  libgtest-dev libgmock-dev libbenchmark-dev
  # the sanitized suite and the libFuzzer targets
  clang
  # the test rig
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils x11-utils xdotool mesa-utils
  ffmpeg librsvg2-bin imagemagick
  # a real sound server, headless, for the audio output's tests
  pulseaudio pulseaudio-utils
  # the picture checks (tools/checks): arrays, the shader through a second driver (zink on
  # lavapipe) and a second compiler
  python3-numpy mesa-vulkan-drivers glslang-tools
  # the split export over several jobs or machines
  parallel
  python3
  # the man page, the Debian package and its checks, the minimal root it is installed into
  help2man dpkg-dev desktop-file-utils appstream debootstrap zsh bash-completion man-db
)

case "${1:-test}" in
  run) packages=("${run_packages[@]}") ;;
  test) packages=("${run_packages[@]}" "${test_packages[@]}") ;;
  *)
    echo "Usage: install-deps.sh [run|test]" >&2
    exit 2
    ;;
esac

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
