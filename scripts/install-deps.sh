#!/usr/bin/env bash
# Installs the Debian packages zelvorine needs, in one or more of these sets:
#   install-deps.sh run      what building the program and running it need (./run.sh)
#   install-deps.sh package  that and what building the Debian package needs (the man page,
#                            CPack's dependency scan): the commands of "Installing it"
#   install-deps.sh split    that of run and what the split export needs
#                            (tools/export-parallel.sh, here or on other machines over ssh)
#   install-deps.sh test     all of the above and the test suite's tools, sanitizers and checks
#                            (./test.sh; the default)
# Idempotent: asks apt only for what is missing, and stays quiet when nothing is. Waits for
# another apt or dpkg that holds the lock (up to 15 minutes) instead of failing.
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
package_packages=(
  # the man page from --help, and CPack's DEB generator: `file` and dpkg-shlibdeps find the
  # libraries the program links
  help2man file dpkg-dev
)
split_packages=(
  # GNU parallel runs the jobs, FFmpeg joins the segments, Python plans the frames, each job
  # draws on its own Xvfb; over ssh, GNU parallel copies the segments back with rsync
  parallel ffmpeg python3 xvfb openssh-client rsync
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
  # the GPU cost model (tools/checks/gpu_cost.py): its Vulkan helper, bench/gpu_stats, built
  # against Vulkan's headers, runs on RADV's null device (mesa-vulkan-drivers)
  libvulkan-dev
  # the split export's ssh route, against an sshd of the test's own
  openssh-server
  # the Debian package's checks, the minimal root it is installed into
  desktop-file-utils appstream debootstrap zsh bash-completion man-db
)

packages=()
for set in "${@:-test}"; do
  case "$set" in
    run) packages+=("${run_packages[@]}") ;;
    package) packages+=("${run_packages[@]}" "${package_packages[@]}") ;;
    split) packages+=("${run_packages[@]}" "${split_packages[@]}") ;;
    test)
      packages+=("${run_packages[@]}" "${package_packages[@]}" "${split_packages[@]}"
        "${test_packages[@]}")
      ;;
    *)
      echo "Usage: install-deps.sh [run|package|split|test]..." >&2
      exit 2
      ;;
  esac
done

missing=()
declare -A seen=()
for p in "${packages[@]}"; do
  [ -z "${seen[$p]:-}" ] || continue
  seen[$p]=1
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo_cmd=()
[ "$(id -u)" -eq 0 ] || sudo_cmd=(sudo)
echo "Installing: ${missing[*]}" >&2
export DEBIAN_FRONTEND=noninteractive
# Another apt or dpkg at work (an unattended upgrade, a second install) holds the lock: wait.
lock=(-o DPkg::Lock::Timeout=900)
"${sudo_cmd[@]}" apt-get "${lock[@]}" update -qq
"${sudo_cmd[@]}" apt-get "${lock[@]}" install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
