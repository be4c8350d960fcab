#!/usr/bin/env bash
# Installs what is missing, builds the player (Release) and runs the demo with the given options.
# Without a display it runs on a virtual X display, which is what a video export on a server needs.
set -euo pipefail
cd "$(dirname "$0")"
bash scripts/install-deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
cmake --build build --target zelvorine -j"$(nproc)" >/dev/null
if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec ./build/zelvorine "$@"
fi

# Live playback here would run on a display nobody sees, without sound: say so, and how to get a
# video instead (listings, the shader and the help need no word).
live=1
for arg in "$@"; do
  case "$arg" in
    --v* | --l* | --p* | --h* | -h) live=0 ;;
  esac
done
if [ "$live" = 1 ]; then
  echo "run.sh: no display here, so the demo plays on a virtual display nobody sees, without" \
    "sound; for a video of it instead: ./run.sh --video demo.mp4 --resolution 640x360 [options]" >&2
fi

# A private Xvfb in a session of its own: Ctrl+C in the terminal reaches the program alone, and
# the display stays up until the program has finished its video file.
display_file=$(mktemp)
setsid Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null; rm -f "$display_file"' EXIT
for _ in $(seq 300); do
  [ -s "$display_file" ] && break
  kill -0 "$xvfb_pid" 2>/dev/null || { echo "run.sh: Xvfb did not start" >&2; exit 1; }
  sleep 0.1
done
[ -s "$display_file" ] || { echo "run.sh: Xvfb did not report its display" >&2; exit 1; }
export DISPLAY=":$(head -n 1 "$display_file")"
status=0
./build/zelvorine "$@" || status=$?
exit "$status"
