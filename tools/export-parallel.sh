#!/usr/bin/env bash
# export-parallel.sh: one video of the demo, rendered by several player processes at once, on this
# machine or on others over ssh, scheduled by GNU parallel.
#
#   tools/export-parallel.sh OUTPUT --jobs N [--from TIME] [--to TIME] [--sshlogin LOGIN]...
#                            [player options]
#
# The frames of the export (those of a whole `--video` export, or of its part from --from to --to)
# are split into N consecutive ranges. Each job runs the player on one range (`--from`/`--to`,
# which draw exactly the whole export's frames of that range) on a private virtual display (Xvfb)
# of its own, so that nothing opens or changes on the caller's screen. The player writes its
# segment into a pipe, from which FFmpeg copies the video into the segment file and reports the
# frames done: the script shows one progress line for all jobs. The segments are joined without
# re-encoding the video, and the music is encoded once over the whole length, so the result
# matches a single export frame for frame and its audio has no joins at all.
#
# Before any job renders, the script checks OUTPUT (its directory, its container), the player
# (it must start) and Xvfb (it must start). The output is written under a temporary name of its
# own in OUTPUT's directory (created exclusively, with an unpredictable part) and renamed onto
# OUTPUT only once it is complete. A failure, Ctrl+C or SIGTERM stops every job at once, removes
# every temporary file and leaves a previous OUTPUT as it was; a signal (SIGINT, SIGQUIT, SIGTERM,
# SIGHUP) ends with 128 + its number.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
readonly synopsis="tools/export-parallel.sh OUTPUT --jobs N [--from TIME] [--to TIME] [--sshlogin LOGIN]... [player options]"

usage() { echo "Usage: $synopsis" >&2; }
usage_error() {
  usage
  echo "export-parallel: $*" >&2
  echo "Try 'tools/export-parallel.sh --help' for more information." >&2
  exit 2
}
fail() {
  echo "export-parallel: $*" >&2
  exit 1
}

show_help() {
  cat <<EOF
Usage: $synopsis

Renders the demo's video into OUTPUT with N player processes at once, here or on other machines
over ssh, and joins their segments: OUTPUT holds exactly the frames of a single export of the
same options (H.264 at 60 frames per second) and the music as one unbroken Opus track.

Options of the script:
  --jobs N           split the frames into N consecutive ranges, one player process each
  --from TIME        start at TIME: seconds (42.5) or minutes:seconds (1:05.25)
  --to TIME          end at TIME (the first frame at or past it is the last)
  --sshlogin LOGIN   run jobs on LOGIN, in GNU parallel's form N/user@host (":" is this
                     machine); may be repeated. The segments are copied back (rsync).
  -h, --help         show this help and exit

Every other option goes to every job's player unchanged: --resolution=WxH and --samples=N
above all (--monitor, --rate and --windowed are accepted but change nothing in the file). The
script sets --video, --from and --to of each job itself, so those, and --cycle, --watch,
--list-monitors, --print-shader and the player's -V, are refused; -h and --help (or a prefix
of it) show this help. The player checks the other options before any job starts.

Each job runs on a private virtual X display (Xvfb) of its own, whether or not there is a
display: no window opens and no mode changes on your screen. On a terminal one line shows the
progress of all jobs (frames done of all, frames per second, time left); elsewhere a line is
written at every tenth of the frames.

Environment:
  ZELVORINE   the player to run: a path, or a name found in PATH; a symbolic link is followed.
              Default: build/zelvorine of this checkout, which ./run.sh builds. Its music is
              read from the assets directory beside the program, or from its installed data
              directory (PREFIX/share/zelvorine/assets or PREFIX/share/games/zelvorine/assets,
              or \$ZELVORINE_DATA_DIR when set). With --sshlogin every machine needs the same
              player and assets at the same path, and Xvfb and FFmpeg; this one needs ssh
              and rsync (Debian: scripts/install-deps.sh split).

OUTPUT is written under a temporary name beside it and renamed onto it when complete; a
symbolic link at OUTPUT is followed, as the player does. Exit status: 0 when OUTPUT is
written, 1 on a failure, 2 on a usage error, 130 after Ctrl+C, 131 after SIGQUIT, 129 after
SIGHUP and 143 after SIGTERM (OUTPUT then stays as it was).
EOF
}

# The command line.
[ $# -ge 1 ] || usage_error "the output file is missing"
case "$1" in
  -h | --h | --he | --hel | --help) show_help; exit 0 ;;
  -*) usage_error "the first argument is the output file" ;;
esac
output=$1
shift

jobs=""
from=""
to=""
ssh_args=()
player_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    # --help, or any prefix of it (the player takes those too), is this script's help.
    -h | --h | --he | --hel | --help) show_help; exit 0 ;;
    --jobs=*) jobs=${1#--jobs=} ;;
    --jobs) [ $# -ge 2 ] || usage_error "--jobs needs a value"; jobs=$2; shift ;;
    --from=*) from=${1#--from=} ;;
    --from) [ $# -ge 2 ] || usage_error "--from needs a value"; from=$2; shift ;;
    --to=*) to=${1#--to=} ;;
    --to) [ $# -ge 2 ] || usage_error "--to needs a value"; to=$2; shift ;;
    --sshlogin=*) ssh_args+=(--sshlogin "${1#--sshlogin=}") ;;
    --sshlogin) [ $# -ge 2 ] || usage_error "--sshlogin needs a value"; ssh_args+=(--sshlogin "$2"); shift ;;
    *) player_args+=("$1") ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]{0,3}$ ]] || usage_error "--jobs takes a whole number from 1 to 9999"

# The script chooses the file and the range of every job itself; options that would change what
# a job writes, or make it run live, are refused (any unique prefix of them too: the script's own
# --from and --to are taken in full only).
for arg in "${player_args[@]}"; do
  name=${arg%%=*}
  # The player's short options are -h and -V (also bundled: -Vh), and both end it without a
  # video: every job would exit at once, and no segment would ever come.
  if [[ "$arg" == -[!-]* && "$arg" == *[hV]* ]]; then
    usage_error "$arg is not an export option (the player's -V shows its version, -h its help, and no video is made)"
  fi
  [[ "$name" == --?* ]] || continue
  for own in video from to cycle watch list-monitors print-shader; do
    if [[ "$own" == "${name#--}"* ]]; then
      usage_error "$name is chosen by the script (it takes OUTPUT, and sets each job's range)"
    fi
  done
done
# A last option that takes a value but has none (--samples): the player would take the next
# word for it, which is the script's.
last=""
[ ${#player_args[@]} -eq 0 ] || last=${player_args[${#player_args[@]} - 1]}
if [[ "$last" == --?* && "$last" != *=* ]]; then
  for valued in monitor resolution rate samples; do
    [[ "$valued" == "${last#--}"* ]] && usage_error "$last needs a value"
  done
fi

# The player: a path or a name in PATH, a link followed to the program, so that its assets are
# found beside the program itself.
player=${ZELVORINE:-$script_dir/../build/zelvorine}
if [[ "$player" != */* ]]; then
  found=$(command -v -- "$player" 2>/dev/null) || fail "no player named $player in PATH (set ZELVORINE to its path)"
  player=$found
fi
player=$(readlink -f -- "$player" 2>/dev/null) || player=""
[ -n "$player" ] && [ -f "$player" ] && [ -x "$player" ] ||
  fail "no player at ${ZELVORINE:-$script_dir/../build/zelvorine} (build it with ./run.sh --help, or set ZELVORINE)"
player_dir=$(dirname "$player")
music=""
for dir in ${ZELVORINE_DATA_DIR:+"$ZELVORINE_DATA_DIR"} "$player_dir/assets" \
  "$player_dir/../share/zelvorine/assets" "$player_dir/../share/games/zelvorine/assets"; do
  if [ -r "$dir/zelvorine.ogg" ]; then music=$dir/zelvorine.ogg; break; fi
done
[ -n "$music" ] || fail "no music for the player $player (assets/zelvorine.ogg beside it, or its installed data directory)"
for tool in parallel ffmpeg ffprobe python3 Xvfb; do
  command -v "$tool" >/dev/null ||
    fail "$tool is needed (Debian: parallel, ffmpeg, python3, xvfb; scripts/install-deps.sh split)"
done
# A login that names another machine (GNU parallel's N/user@host, or a comma-separated list of
# them; ":" is this machine): its jobs run over ssh, and their segments come back with rsync.
remote=""
for ((i = 1; i < ${#ssh_args[@]}; i += 2)); do
  IFS=, read -r -a logins <<<"${ssh_args[i]}"
  for login in "${logins[@]}"; do
    [[ "$login" =~ ^[0-9]+/(.*)$ ]] && login=${BASH_REMATCH[1]}
    [ -z "$login" ] || [ "$login" = : ] || remote=$login
  done
done
if [ -n "$remote" ]; then
  for tool in ssh rsync; do
    command -v "$tool" >/dev/null ||
      fail "$tool is needed for the jobs on $remote (Debian: openssh-client, rsync; scripts/install-deps.sh split)"
  done
fi

# OUTPUT: a symbolic link is followed, as the player follows it; the file is replaced in its own
# directory, with the permissions of the file it replaces.
target=$output
if [ -L "$output" ]; then
  target=$(readlink -f -- "$output" 2>/dev/null) || fail "$output: a link whose target's directory does not exist"
fi
out_dir=$(dirname -- "$target")
out_name=$(basename -- "$target")
[ -d "$target" ] && fail "$output is a directory"
[ -e "$target" ] && [ ! -f "$target" ] && fail "$output is not a regular file"
[ -e "$target" ] && [ ! -w "$target" ] && fail "$output: the file may not be written"
[ -d "$out_dir" ] || fail "$output: the directory $out_dir does not exist"
[ -w "$out_dir" ] && [ -x "$out_dir" ] || fail "$output: the directory $out_dir is not writable"
case "$out_name" in
  ?*.?*) extension=${out_name##*.} ;;
  *) fail "$output: the file name needs an extension that names its container (.mp4, .mkv, ...)" ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvorine-parallel.XXXXXX")
partial=""
parallel_pid=""
cleanup() {
  if [ -n "$parallel_pid" ]; then
    kill -TERM "$parallel_pid" 2>/dev/null || true
    wait "$parallel_pid" 2>/dev/null || true
  fi
  rm -rf -- "$work"
  if [ -n "$partial" ]; then rm -rf -- "$partial"; fi
}
interrupted() {
  trap - INT TERM HUP QUIT
  local signal=$1 status=$2
  cleanup
  trap - EXIT
  [ -z "${progress_shown:-}" ] || printf '\r\033[K' >&2
  echo "export-parallel: stopped by $signal; $output is unchanged" >&2
  exit "$status"
}
trap cleanup EXIT
trap 'interrupted SIGINT 130' INT
trap 'interrupted SIGTERM 143' TERM
trap 'interrupted SIGHUP 129' HUP
trap 'interrupted SIGQUIT 131' QUIT

# The container must hold H.264 video and Opus audio: a tenth of a second made here says so
# before any job spends its hours.
if ! ffmpeg -nostdin -v error -f lavfi -i color=c=black:s=64x64:r=60:d=0.1 \
  -f lavfi -i anullsrc=r=48000:cl=stereo -t 0.1 -c:v libx264 -pix_fmt yuv420p -c:a libopus \
  "$work/check.$extension" >/dev/null 2>&1; then
  fail "$output: no container for .$extension can hold H.264 video with Opus audio (try .mp4 or .mkv)"
fi
# Opus's encoder delay lies before zero. A muxer that takes that as forbidden (this FFmpeg's
# Matroska muxer) moves every track later by it, and the pictures start 6.5 ms after the sound:
# then the music goes in that much later instead, as the player's own export does it.
audio_delay=0
video_start=$(ffprobe -v error -select_streams v:0 -show_entries stream=start_time -of csv=p=0 \
  "$work/check.$extension" 2>/dev/null) || video_start=""
case "$video_start" in
  0.00[1-9]* | 0.01*) audio_delay=312 ;;  # libopus's delay at 48 kHz, in samples
esac
rm -f -- "$work/check.$extension"

# The player must start (it reads its music first, whatever it is asked).
if ! "$player" --help >/dev/null 2>"$work/player-check"; then
  fail "the player $player does not start: $(head -n 3 "$work/player-check" | tr '\n' ' ')"
fi
# The options for the player, checked by the player: it reads its whole command line before it
# does anything, and shows its version (and nothing else) only for a command line that is sound
# and asks for no help.
# Without a display, so that a command line that would play live fails at once instead.
status=0
version=$(env -u DISPLAY -u WAYLAND_DISPLAY timeout 30 "$player" "${player_args[@]}" -V \
  2>"$work/player-check") || status=$?
if [ "$status" -eq 2 ]; then
  usage_error "the player refuses the options: $(grep -m 1 '^zelvorine: ' "$work/player-check" || head -n 1 "$work/player-check")"
fi
[ "$status" -eq 0 ] && [[ "$version" == "zelvorine "* ]] ||
  usage_error "the options ask the player for something other than a video"

# The music's length is what decodes, as the player counts it.
rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$music" 2>/dev/null) ||
  rate=""
[[ "$rate" =~ ^[0-9]+$ ]] || fail "the music $music holds no audio stream"
samples=$(( $(ffmpeg -nostdin -v error -i "$music" -map 0:a:0 -f s16le -ac 1 - 2>/dev/null | wc -c) / 2 ))
[ "$samples" -gt 0 ] || fail "the music $music holds no audio"

# The whole export's clock replayed (tv is a sum of double steps, not k / 60), as the player
# replays it: the range's frames (from the first whose nominal time k / 60 is at or after --from,
# to the first at or after --to, within a microsecond), each job's range as the player's
# --from/--to take it (the clock values of its first and last frames), the audio span and the
# virtual display's size (at least the output size, so that the full-screen window covers the
# output).
status=0
python3 - "$samples" "$rate" "$jobs" "$from" "$to" "${player_args[@]}" >"$work/plan" 2>"$work/plan-error" <<'EOF' || status=$?
import math, re, sys
samples, rate, jobs, from_text, to_text = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5]
args = sys.argv[6:]
duration = samples / rate
step = 0.016666666666666666

def parse_time(option, text):
    # As the player reads a TIME: ASCII digits with an optional fraction ("5", "5.", ".5"), or
    # minutes, a colon and seconds below 60; a number too large for a double is past any end.
    m = re.fullmatch(r"(?:([0-9]+):)?([0-9]*(?:\.[0-9]*)?)", text, re.ASCII)
    seconds = float(m.group(2)) if m and re.search("[0-9]", m.group(2), re.ASCII) else None
    if seconds is None or (m.group(1) is not None and seconds >= 60.0):
        print(f"--{option} needs a time in seconds (42.5) or minutes and seconds (1:05.25), not '{text}'", file=sys.stderr)
        sys.exit(2)
    value = seconds if m.group(1) is None else float(m.group(1)) * 60.0 + seconds
    if value > duration:
        print(f"--{option} is past the end of the music ({value:.3f} s of {duration:.3f} s)", file=sys.stderr)
        sys.exit(2)
    return value

start = parse_time("from", from_text) if from_text else None
end = parse_time("to", to_text) if to_text else None
if end is not None and end <= (start or 0.0):
    print("--to must come after " + ("--from" if start is not None else "the start"), file=sys.stderr)
    sys.exit(2)

# The whole export's frames: clock values summed one step at a time, up to the first that
# reaches the duration. The range, as the player takes it: from the first frame whose nominal
# time k/60 is at or after --from to the first at or after --to (within a microsecond), or to the
# whole export's end.
tv, whole = 0.0, []
while True:
    whole.append(tv)
    if tv >= duration:
        break
    tv += step

def first_frame_at(seconds):
    return max(0, math.ceil((seconds - 1e-6) * 60.0))

first = min(first_frame_at(start), len(whole) - 1) if start is not None else 0
last = len(whole) - 1
if end is not None and end < duration - 1e-6:
    last = min(first_frame_at(end), last)
tvs = whole[first:max(last, first) + 1]
count = len(tvs)
if count < 2:
    print("--from and --to are less than a frame apart", file=sys.stderr)
    sys.exit(2)
jobs = max(1, min(jobs, count // 2))  # every range holds two frames at least

# The output size: the last --resolution (any unique prefix of it) wins, as in the player.
width, height = 1920, 1080
i = 0
while i < len(args):
    name, _, value = args[i].partition("=")
    if len(name) >= 4 and "--resolution".startswith(name):
        if not _ and i + 1 < len(args):
            value = args[i + 1]
            i += 1
        m = re.fullmatch(r"([0-9]+)x([0-9]+)", value, re.ASCII)
        if m:
            width, height = int(m.group(1)), int(m.group(2))
    i += 1
screen_w, screen_h = min(max(width, 640), 32767), min(max(height, 480), 32767)

first_sample = round(first * 48000 / 60)
end_sample = round(end * 48000) if end is not None else -1
print(count, f"{screen_w}x{screen_h}", first_sample, end_sample, repr(tvs[0]))
for i in range(jobs):
    a, b = i * count // jobs, (i + 1) * count // jobs
    # The last job of a whole export runs to the end of the music, as the whole export does.
    to_arg = repr(tvs[b - 1]) if i < jobs - 1 or end is not None else ""
    print(b - a, repr(tvs[a]), to_arg)
EOF
if [ "$status" -eq 2 ]; then usage_error "$(cat "$work/plan-error")"; fi
[ "$status" -eq 0 ] || fail "the frames could not be planned: $(cat "$work/plan-error")"
read -r frames screen first_sample end_sample _ <"$work/plan"
tail -n +2 "$work/plan" >"$work/jobs"
job_count=$(wc -l <"$work/jobs")

# Xvfb must start here (each job starts its own, here or on its machine).
if ! xvfb_check=$(timeout 20 sh -c '
  Xvfb -displayfd 3 -screen 0 64x64x24 -nolisten tcp 3>"$1" >/dev/null 2>&1 & x=$!
  i=0; while [ ! -s "$1" ] && kill -0 $x 2>/dev/null && [ $i -lt 150 ]; do sleep 0.1; i=$((i+1)); done
  [ -s "$1" ]; s=$?; kill $x 2>/dev/null; wait $x 2>/dev/null; exit $s' sh "$work/xvfb-check" 2>&1); then
  fail "Xvfb does not start here, and every job needs it ${xvfb_check}"
fi
rm -f -- "$work/xvfb-check"

# One job: a private Xvfb sized for the output, the player writing its segment into a pipe and
# FFmpeg copying the video out of it into seg-<job>.mp4. Everything it has to say goes to standard
# output as lines "<job> frames <frames done>" and "<job> say <text>" (the player's messages and
# its own), which the script shows around its progress line. Every file it makes is in its
# working directory: the script's own temporary directory (HOME, its third argument), or GNU
# parallel's work folder when there are logins. A job on another machine leaves its segment there
# for GNU parallel to copy back; one on this machine (":") moves it into HOME, since GNU parallel
# copies nothing for it and removes its folder. A signal ends every process of the job.
read -r -d '' job_script <<'EOF' || true
set -uo pipefail
job=$1 screen=$2 home=$3
shift 3
fifo=seg-$job.nut display_file=xvfb-$job.display segment=seg-$job.mp4 copy_errors=seg-$job.err
x="" reader="" player=""
stop() {
  trap - TERM INT HUP
  for p in $player $reader $x; do kill -TERM "$p" 2>/dev/null; done
  wait 2>/dev/null
  rm -f -- "$fifo" "$display_file" "$copy_errors"
}
trap 'stop; exit 143' TERM
trap 'stop; exit 130' INT
trap 'stop; exit 129' HUP
rm -f -- "$fifo" "$display_file" "$segment"
mkfifo -- "$fifo" || exit 1
Xvfb -displayfd 3 -screen 0 "${screen}x24" -nolisten tcp 3>"$display_file" >/dev/null 2>&1 &
x=$!
i=0
while [ ! -s "$display_file" ]; do
  if ! kill -0 "$x" 2>/dev/null || [ $i -ge 300 ]; then
    echo "$job say Xvfb did not start on $(hostname)"
    stop
    exit 1
  fi
  sleep 0.1
  i=$((i + 1))
done
export DISPLAY=":$(head -n 1 "$display_file")"
ffmpeg -nostdin -v error -y -f nut -i "$fifo" -map 0:v:0 -c copy -f mp4 -progress pipe:1 \
  -stats_period 0.5 "$segment" 2>"$copy_errors" | while IFS= read -r line; do
  case $line in frame=*) echo "$job frames ${line#frame=}" ;; esac
done &
reader=$!
"$@" "--video=$fifo" > >(while IFS= read -r line; do echo "$job say $line"; done) 2>&1 &
player=$!
wait "$player"
status=$?
player=""
if [ "$status" -ne 0 ]; then
  stop
  exit "$status"
fi
wait "$reader"
status=$?
reader=""
# (A player that failed has said why; what FFmpeg then says of the pipe is only its echo.)
[ "$status" -eq 0 ] || echo "$job say copying its segment failed: $(head -n 2 "$copy_errors" | tr '\n' ' ')"
stop
if [ "$status" -eq 0 ] && [ "${PARALLEL_SSHLOGIN:-:}" = : ] && [ "$PWD" != "$home" ]; then
  mv -f -- "$segment" "$home/$segment" || { echo "$job say its segment could not be moved into $home"; exit 1; }
fi
exit "$status"
EOF

python3 - "$work/jobs" "$job_script" "$screen" "$work" "$player" "${player_args[@]}" >"$work/commands" <<'EOF'
import shlex, sys
jobs, job_script, screen, home, player, args = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4], sys.argv[5], sys.argv[6:]
for index, line in enumerate(open(jobs), 1):
    parts = line.split()
    command = [player, *args, f"--from={parts[1]}"]
    if len(parts) > 2:
        command.append(f"--to={parts[2]}")
    # NUL-terminated: the job's script spans lines.
    sys.stdout.write(" ".join(shlex.quote(c) for c in ["bash", "-c", job_script, "job", str(index), screen, home, *command]) + "\0")
EOF
echo "export-parallel: $frames frames in $job_count jobs" >&2

# The progress of all jobs on one line: on a terminal that can rewrite a line, in place; on
# anything else, a line at every tenth of the frames.
rewrite=""
[ -t 2 ] && [ "${TERM:-}" != dumb ] && rewrite=1
progress_shown=""
declare -A done_by_job=()
last_tenth=0
# Microseconds since the epoch, without a process.
now_us() { local t=${EPOCHREALTIME/[.,]/}; echo "$t"; }
started=$(now_us)
show_progress() {
  local done=0 n
  for n in "${done_by_job[@]}"; do done=$((done + n)); done
  # No command substitution here: a signal's trap that runs while bash waits for one can leave
  # its parser broken ("unexpected EOF while looking for matching `)'"), and this runs the most.
  local now=${EPOCHREALTIME/[.,]/}
  local elapsed=$(( now - started )) fps10=0 eta="--:--"
  [ "$elapsed" -gt 0 ] && fps10=$(( done * 10000000 / elapsed ))
  if [ "$done" -ge "$frames" ]; then
    eta="0:00"
  elif [ "$fps10" -gt 0 ]; then
    local left=$(( (frames - done) * 10 / fps10 ))
    if [ "$left" -ge 3600 ]; then
      printf -v eta '%d:%02d:%02d' $((left / 3600)) $((left / 60 % 60)) $((left % 60))
    else
      printf -v eta '%d:%02d' $((left / 60)) $((left % 60))
    fi
  fi
  local line
  printf -v line 'frame %d/%d (%d%%)  %d.%d fps  ETA %s' "$done" "$frames" \
    $((100 * done / frames)) $((fps10 / 10)) $((fps10 % 10)) "$eta"
  if [ -n "$rewrite" ]; then
    printf '\r%s\033[K' "$line" >&2
    progress_shown=1
  elif [ $((10 * done / frames)) -gt "$last_tenth" ]; then
    last_tenth=$((10 * done / frames))
    echo "export-parallel: $line" >&2
  fi
}

# A job's message on a line of its own, above the progress line.
show_message() {
  if [ -n "$progress_shown" ]; then printf '\r\033[K' >&2; progress_shown=""; fi
  echo "export-parallel: job $1: $2" >&2
}

# The jobs, in process groups of their own under GNU parallel; a signal to this script ends
# them at once (GNU parallel sends them SIGTERM twice, then SIGKILL).
# Jobs on other machines run in a work folder of GNU parallel's there, which it copies their
# segments back from and then removes. GNU parallel's own words go to a file: on a failure it
# repeats the whole job script, which the script leaves out of what it shows.
transfer=()
[ -n "$remote" ] && transfer=(--workdir ... --return 'seg-{#}.mp4' --cleanup)
exec {events}< <(cd "$work" && exec parallel --will-cite --null --jobs "$jobs" "${ssh_args[@]}" \
  "${transfer[@]}" --halt now,fail=1 --termseq TERM,100,TERM,2000,KILL,25 --line-buffer \
  <"$work/commands" 2>"$work/parallel-said")
parallel_pid=$!
while read -r -u "$events" job kind rest; do
  [[ "$job" =~ ^[0-9]+$ ]] || continue
  case $kind in
    frames)
      [[ "$rest" =~ ^[0-9]+$ ]] || continue
      done_by_job[$job]=$rest
      show_progress
      ;;
    say)
      show_message "$job" "$rest"
      [ -z "$rewrite" ] || show_progress
      ;;
  esac
done
status=0
wait "$parallel_pid" || status=$?
parallel_pid=""
exec {events}<&-
if [ -n "$progress_shown" ]; then printf '\r\033[K' >&2; progress_shown=""; fi
# What GNU parallel, ssh, rsync and the jobs' tools said, without the job scripts it repeats
# after "This job failed:" (each ends with the job's arguments: job N WxH ...).
said=$(awk '
  skip { if ($0 ~ /'"'"' job [0-9]+ [0-9]+x[0-9]+ /) skip = 0; next }
  /^parallel: This job failed:/ { skip = 1; next }
  NF { print }' "$work/parallel-said" | head -n 8)
if [ "$status" -ne 0 ]; then
  fail "a job failed (status $status); $output is unchanged${said:+$'\n'$said}"
fi
[ -z "$said" ] || echo "$said" >&2

# Every segment must hold its whole range, or the join would shift the picture against the music.
index=0
: >"$work/list"
while read -r expected _; do
  index=$((index + 1))
  segment="$work/seg-$index.mp4"
  [ -s "$segment" ] || fail "job $index wrote no segment; $output is unchanged"
  got=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$segment" 2>/dev/null) || got="none"
  [ "$got" = "$expected" ] || fail "job $index wrote $got frames of $expected; $output is unchanged"
  printf "file '%s'\nduration %s\n" "seg-$index.mp4" "$(python3 -c "print(repr($expected / 60))")" >>"$work/list"
done <"$work/jobs"

# The temporary file beside the target, in a directory of its own: created exclusively (never
# an existing file or link), with an unpredictable part and for this user alone, so that nothing
# planted can be written instead. Same directory, same file system: the rename is one step.
partial=$(mktemp -d -- "$out_dir/.$out_name.XXXXXXXX.partial") ||
  fail "$output: cannot create a temporary file in $out_dir"
joined=$partial/$out_name

# The join: the segments' video by stream copy (each starts on a key frame), the music encoded
# once as a single export encodes it (Opus at 48 kHz, stereo), over the range's span.
faststart=()
case "${extension,,}" in mp4 | mov | m4v) faststart=(-movflags +faststart) ;; esac
trim="aresample=48000,atrim=start_sample=$first_sample"
[ "$end_sample" -ge 0 ] && trim="$trim:end_sample=$end_sample"
ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list" -i "$music" \
  -map 0:v:0 -map 1:a:0 -c:v copy -af "$trim,asetpts=N/SR/TB+$audio_delay" -c:a libopus -ar 48000 -ac 2 \
  -sample_fmt s16 "${faststart[@]}" "file:$joined" 2>"$work/join-error" ||
  fail "joining the segments failed: $(head -n 2 "$work/join-error" | tr '\n' ' ')"
got=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
  -of csv=p=0 "file:$joined" 2>/dev/null) || got="none"
[ "$got" = "$frames" ] || fail "the joined video holds $got frames of $frames; $output is unchanged"
if [ -e "$target" ]; then chmod --reference="$target" -- "$joined" 2>/dev/null || true; fi
sync -- "$joined"
mv -f -T -- "$joined" "$target"
rmdir -- "$partial"
partial=""
elapsed=$(( ($(now_us) - started) / 1000000 ))
printf 'export-parallel: wrote %s (%d frames, %d.%02d s) in %d:%02d\n' "$output" "$frames" \
  $(((frames * 100 + 30) / 60 / 100)) $(((frames * 100 + 30) / 60 % 100)) $((elapsed / 60)) \
  $((elapsed % 60)) >&2
