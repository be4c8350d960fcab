#!/usr/bin/env bash
# Installs what is missing, builds the player (Release) and runs the demo with the given options.
# Without a display it runs on a virtual X display, which is what a video export on a server needs.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target zelvorine -j"$(nproc)" >/dev/null
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1920x1080x24" ./build/zelvorine "$@"
fi
exec ./build/zelvorine "$@"
