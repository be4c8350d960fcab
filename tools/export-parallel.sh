#!/usr/bin/env bash
# export-parallel.sh: one video of the demo, rendered by several player processes at once, on this
# machine or on others over ssh, scheduled by GNU parallel.
#
#   tools/export-parallel.sh OUTPUT --jobs N [--sshlogin LOGIN]... [player options]
#
# The demo's frames (those of a whole `--video` export) are split into N consecutive ranges. Each
# job runs the player on one range (`--from`/`--to`, which draw exactly the whole export's frames
# of that range) into a segment of its own; the segments are joined without re-encoding the video,
# and the music is encoded once over the whole length, so the result matches a whole export frame
# for frame and its audio has no joins at all.
#
# The player is the executable named by $ZELVORINE (default: build/zelvorine, which ./run.sh
# builds), with its own assets/ beside it. With --sshlogin the jobs run on those machines (see
# GNU parallel's --sshlogin; ":" is this machine): each needs the same player and assets at the
# same path, and FFmpeg and Xvfb when it has no display. Segments come back over ssh.
#
# The output is written under a temporary name in its directory and renamed onto OUTPUT only once
# it is complete; a failure or Ctrl+C leaves a previous OUTPUT as it was.
set -euo pipefail

script_dir=$(cd "$(dirname "$0")" && pwd)
usage() {
  echo "Usage: tools/export-parallel.sh OUTPUT --jobs N [--sshlogin LOGIN]... [player options]" >&2
}
fail() {
  echo "export-parallel: $*" >&2
  exit 1
}

[ $# -ge 1 ] || { usage; exit 2; }
case "$1" in
  -h | --help) usage; exit 0 ;;
  -*) usage; echo "export-parallel: the first argument is the output file" >&2; exit 2 ;;
esac
output=$1
shift

jobs=""
ssh_args=()
player_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs=*) jobs=${1#--jobs=} ;;
    --jobs) [ $# -ge 2 ] || { usage; exit 2; }; jobs=$2; shift ;;
    --sshlogin=*) ssh_args+=(--sshlogin "${1#--sshlogin=}") ;;
    --sshlogin) [ $# -ge 2 ] || { usage; exit 2; }; ssh_args+=(--sshlogin "$2"); shift ;;
    *) player_args+=("$1") ;;
  esac
  shift
done
[[ "$jobs" =~ ^[1-9][0-9]*$ ]] || { usage; echo "export-parallel: --jobs takes a whole number of at least 1" >&2; exit 2; }

# The script chooses the file and the range of every job itself; options that would change what
# a job writes, or make it run live, are refused (any unique prefix of them too).
for arg in "${player_args[@]}"; do
  name=${arg%%=*}
  [ "$name" = "-h" ] && { usage; echo "export-parallel: the player's -h is not an export option" >&2; exit 2; }
  [[ "$name" == --?* ]] || continue
  for own in video from to cycle watch list-monitors print-shader help; do
    if [[ "$own" == "${name#--}"* ]]; then
      usage
      echo "export-parallel: $name is chosen by the script (it takes OUTPUT, and sets each job's range)" >&2
      exit 2
    fi
  done
done

player=${ZELVORINE:-$script_dir/../build/zelvorine}
[ -x "$player" ] || fail "no player at $player (build it with ./run.sh --help, or set ZELVORINE)"
player=$(cd "$(dirname "$player")" && pwd)/$(basename "$player")
music=$(dirname "$player")/assets/zelvorine.ogg
[ -r "$music" ] || fail "no music beside the player: $music"
for tool in parallel ffmpeg ffprobe python3; do
  command -v "$tool" >/dev/null || fail "$tool is needed (Debian: parallel, ffmpeg, python3)"
done

out_dir=$(dirname "$output")
out_name=$(basename "$output")
[ -d "$out_dir" ] || fail "$output: the directory $out_dir does not exist"
[ -w "$out_dir" ] || fail "$output: the directory $out_dir is not writable"
[ -d "$output" ] && fail "$output is a directory"
case "$out_name" in
  *.*) extension=${out_name##*.} ;;
  *) fail "$output: the file name needs an extension that names its container (.mp4, .mkv, ...)" ;;
esac

work=$(mktemp -d "${TMPDIR:-/tmp}/zelvorine-parallel.XXXXXX")
partial="$out_dir/.${out_name%.*}.partial.$extension"
cleanup() { rm -rf "$work"; rm -f "$partial"; }
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# The music's length is what decodes, as the player counts it.
rate=$(ffprobe -v error -select_streams a:0 -show_entries stream=sample_rate -of csv=p=0 "$music")
[[ "$rate" =~ ^[0-9]+$ ]] || fail "$music: no audio stream"
samples=$(( $(ffmpeg -nostdin -v error -i "$music" -map 0:a:0 -f s16le -ac 1 - | wc -c) / 2 ))
[ "$samples" -gt 0 ] || fail "$music holds no audio"

# The whole export's clock replayed (tv is a sum of double steps, not k / 60): the frame count and
# each job's range, as the player's --from/--to take it: --from is the clock value of the range's
# first frame, --to that of its last (the player stops at the first frame at or past --to).
python3 - "$samples" "$rate" "$jobs" "$player" "${player_args[@]}" >"$work/jobs" <<'EOF'
import shlex, sys
samples, rate, jobs, player, args = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3]), sys.argv[4], sys.argv[5:]
duration = samples / rate
step = 0.016666666666666666
tvs, tv = [], 0.0
while True:
    tvs.append(tv)
    if tv >= duration:
        break
    tv += step
count = len(tvs)
jobs = max(1, min(jobs, count // 2))  # every range holds two frames at least
# Without a display a job runs on a private virtual one (its number chosen by the server).
wrap = ('if [ -n "${DISPLAY:-}" ]; then exec "$@"; fi; f=$(mktemp); '
        'Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$f" >/dev/null 2>&1 & x=$!; '
        'i=0; while [ ! -s "$f" ] && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; '
        'DISPLAY=":$(head -n 1 "$f")" "$@"; s=$?; kill $x; rm -f "$f"; exit $s')
for i in range(jobs):
    a, b = i * count // jobs, (i + 1) * count // jobs
    command = [player, *args, f"--video=seg-{i + 1}.mp4", f"--from={tvs[a]!r}"]
    if i < jobs - 1:
        command.append(f"--to={tvs[b - 1]!r}")
    print(b - a, "sh -c " + shlex.quote(wrap) + " sh " + " ".join(shlex.quote(c) for c in command))
EOF
frames=$(awk '{ total += $1 } END { print total }' "$work/jobs")
job_count=$(wc -l <"$work/jobs")
echo "export-parallel: $frames frames in $job_count jobs" >&2

# The jobs. Each writes seg-<job>.mp4 in its working directory; over ssh it is brought back.
cut -d' ' -f2- "$work/jobs" >"$work/commands"
transfer=()
[ ${#ssh_args[@]} -gt 0 ] && transfer=(--workdir ... --return 'seg-{#}.mp4' --cleanup)
(cd "$work" && parallel --will-cite --jobs "$jobs" "${ssh_args[@]}" "${transfer[@]}" --halt now,fail=1 \
  --line-buffer <"$work/commands") || fail "a job failed; $output is unchanged"

# Every segment must hold its whole range, or the join would shift the picture against the music.
index=0
: >"$work/list"
while read -r expected _; do
  index=$((index + 1))
  segment="$work/seg-$index.mp4"
  [ -s "$segment" ] || fail "job $index wrote no segment"
  got=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
    -of csv=p=0 "$segment")
  [ "$got" = "$expected" ] || fail "job $index wrote $got frames of $expected"
  printf "file '%s'\nduration %s\n" "seg-$index.mp4" "$(python3 -c "print(repr($expected / 60))")" >>"$work/list"
done <"$work/jobs"

# The join: the segments' video by stream copy (each starts on a key frame), the music encoded
# once as a whole export encodes it (Opus at 48 kHz, stereo, 16-bit samples).
faststart=()
case "$extension" in mp4 | mov | m4v) faststart=(-movflags +faststart) ;; esac
ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list" -i "$music" \
  -map 0:v:0 -map 1:a:0 -c:v copy -c:a libopus -ar 48000 -ac 2 -sample_fmt s16 \
  "${faststart[@]}" "$partial" || fail "the join failed; $output is unchanged"
got=$(ffprobe -v error -select_streams v:0 -count_packets -show_entries stream=nb_read_packets \
  -of csv=p=0 "$partial")
[ "$got" = "$frames" ] || fail "the joined video holds $got frames of $frames; $output is unchanged"
sync "$partial"
mv -f "$partial" "$output"
echo "export-parallel: wrote $output ($frames frames)" >&2
