#!/usr/bin/env bash
# Installs what building and running need, builds the player (Release) and runs the demo with the
# given options, in the caller's directory (an export or a screenshot lands there). Without a
# display it runs on a virtual X display, which is what a video export on a server needs.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# ZELVORINE_RUN_BUILD: another build directory than build/ of the checkout (the tests use one).
build="${ZELVORINE_RUN_BUILD:-$here/build}"
bin="$build/zelvorine"

bash "$here/scripts/install-deps.sh" run
# The first build takes a minute or two: say so. Its output is kept, and shown when it fails.
[ -x "$bin" ] || echo "run.sh: building… (the first build of zelvorine takes a minute or two)" >&2
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF \
         -DZELVORINE_PACKAGING=OFF &&
       cmake --build "$build" --target zelvorine -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "run.sh: the build failed (above)" >&2
  exit 1
fi
rm -f "$log"
trap - EXIT

if [ -n "${DISPLAY:-}" ]; then
  exec "$bin" "$@"
fi

# The help, the version and a command line the program refuses need no display: the program
# reads its whole command line before anything else, so a trailing -V tells them apart (the
# version comes out only for a command line that is sound and asks for no help).
case "$("$bin" "$@" -V 2>/dev/null || true)" in
  "zelvorine "*) ;;
  *) exec "$bin" "$@" ;;
esac
for arg in "$@"; do
  [ "$arg" = -V ] && exec "$bin" "$@"
done

# What the command does: `live` plays on the screen, `listing` lists the screen's monitors;
# an export and the shader need a display but no one to see it.
kind=live
for arg in "$@"; do
  case "$arg" in
    --v* | --p*) kind=offline ;;
    --l*) [ "$kind" = live ] && kind=listing ;;
  esac
done

if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "$kind" != offline ]; then
  echo "run.sh: this Wayland session has no X display (DISPLAY is not set), and zelvorine" \
    "needs one: enable XWayland, or log in to an X11 session; a video export works as it is:" \
    "./run.sh --video demo.mp4 --resolution 640x360 [options]" >&2
  exit 1
fi
if [ -z "${WAYLAND_DISPLAY:-}" ] && [ "$kind" = live ]; then
  # Live playback here would run on a display nobody sees, without sound: say so, and how to get
  # a video instead.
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
"$bin" "$@" || status=$?
exit "$status"
