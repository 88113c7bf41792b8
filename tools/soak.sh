#!/bin/sh
# Soak run of the release client on software GL: under its own Xvfb at 1024x768 on
# Mesa's llvmpipe with the shipped settings, idle in the menu, then driving and
# firing, while the client's frame log (CV_FRAME_LOG) is read from outside.
# Passes when no 10-second window has fewer than 2 frames and SIGTERM ends the
# client within 5 seconds through its ordered shut-down.
#
#   sh tools/soak.sh [build dir] [idle seconds] [drive seconds]
#   make soak SOAK_IDLE=60 SOAK_DRIVE=30
#
# Needs Xvfb, xdotool and python3. Results (report, frame log, game.log, a
# screenshot while driving) go to $SOAK_OUT, by default <build dir>/soak.
set -u
build=${1:-build/release}
idle=${2:-600}
drive=${3:-300}
repo=$(cd "$(dirname "$0")/.." && pwd)
case $build in /*) ;; *) build=$repo/$build ;; esac

# The client opens network sockets; a private network namespace keeps it off the
# ports of anything else running on this machine.
if [ -z "${SOAK_IN_NS:-}" ] && unshare -n true 2>/dev/null; then
    SOAK_IN_NS=1 exec unshare -n sh -c 'ip link set lo up 2>/dev/null; exec sh "$0" "$@"' "$0" "$build" "$idle" "$drive"
fi

client=$build/bin/client
[ -x "$client" ] || { echo "soak: no client at $client (make build-release)" >&2; exit 2; }
for tool in Xvfb xdotool python3; do
    command -v $tool >/dev/null 2>&1 || { echo "soak: $tool is missing" >&2; exit 2; }
done

out=${SOAK_OUT:-$build/soak}
rm -rf "$out"
mkdir -p "$out"
# The client runs in a folder of its own that shows the repository's files, so its
# logs do not replace the developer's.
run=$out/run
mkdir -p "$run"
for f in "$repo"/*; do
    case $(basename "$f") in build | *.log | stdout.txt | stderr.txt) ;; *) ln -s "$f" "$run/" ;; esac
done

numfile=$out/display
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp 3>"$numfile" >"$out/xvfb.log" 2>&1 &
xpid=$!
cpid=
cleanup() {
    [ -n "$cpid" ] && kill -KILL "$cpid" 2>/dev/null
    kill "$xpid" 2>/dev/null
}
trap cleanup EXIT
trap 'exit 3' INT TERM
for i in $(seq 1 100); do [ -s "$numfile" ] && break; sleep 0.1; done
[ -s "$numfile" ] || { echo "soak: Xvfb did not start" >&2; cat "$out/xvfb.log" >&2; exit 2; }
export DISPLAY=:$(head -n 1 "$numfile")

frames=$out/frames.log
samples=$out/samples.log
: >"$samples"
(
    cd "$run" || exit 1
    exec env LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe ALSOFT_DRIVERS=null CV_FRAME_LOG="$frames" \
        "$client" >"$out/client.out" 2>&1
) &
cpid=$!

now() { python3 -c 'import time; print("%.3f" % time.monotonic())'; }
alive() { kill -0 "$cpid" 2>/dev/null; }
# One sample a second: the soak's own clock and the frames the client has drawn.
sample() {
    f=$(tail -n 1 "$frames" 2>/dev/null | cut -d' ' -f2)
    echo "$(now) $1 ${f:-0}" >>"$samples"
}
wait_phase() {  # phase name, seconds
    end=$(($(date +%s) + $2))
    while [ "$(date +%s)" -lt "$end" ]; do
        alive || { echo "soak: the client ended during $1" >&2; return 1; }
        sample "$1"
        sleep 1
    done
}

echo "soak: waiting for the game to start"
for i in $(seq 1 240); do
    grep -q "^main: starting game" "$run/game.log" 2>/dev/null && break
    alive || break
    sleep 1
done
if ! grep -q "^main: starting game" "$run/game.log" 2>/dev/null; then
    echo "soak: the client did not start its game" >&2
    cp "$run/game.log" "$out/" 2>/dev/null
    exit 1
fi
grep "^main: anisotropy" "$run/game.log"

ok=1
echo "soak: ${idle} s idle in the menu"
wait_phase idle "$idle" || ok=0

if [ $ok = 1 ]; then
    echo "soak: ${drive} s driving and firing"
    # Close the login box with "Play offline", leave the menu, then drive in turns
    # with both guns firing.
    xdotool mousemove 612 476 click 1
    sleep 2
    xdotool key Escape
    sleep 2
    xdotool keydown w mousedown 1 mousedown 3
    end=$(($(date +%s) + drive))
    turn=a
    shot=0
    while [ "$(date +%s)" -lt "$end" ]; do
        alive || { echo "soak: the client ended while driving" >&2; ok=0; break; }
        xdotool keydown $turn
        for i in 1 2 3 4 5; do
            sample drive
            sleep 1
        done
        xdotool keyup $turn
        [ $turn = a ] && turn=d || turn=a
        if [ $shot = 0 ] && command -v import >/dev/null 2>&1; then
            import -window root "$out/driving.png" 2>/dev/null && shot=1
        fi
    done
    xdotool keyup w keyup a keyup d mouseup 1 mouseup 3 2>/dev/null
fi

# The ordered shut-down ends with "main: leaving function" as the last line of game.log.
exit_time=none
if alive; then
    sample stop
    t0=$(now)
    kill -TERM "$cpid"
    for i in $(seq 1 100); do
        alive || break
        sleep 0.1
    done
    if alive; then
        echo "soak: the client was still running 10 s after SIGTERM" >&2
        ok=0
    else
        exit_time=$(python3 -c "print('%.2f' % ($(now) - $t0))")
    fi
    wait "$cpid" 2>/dev/null
    cpid=
fi
cp "$run/game.log" "$out/" 2>/dev/null

python3 - "$samples" "$frames" "$out/game.log" "$exit_time" "$ok" "$out/report.txt" <<'EOF'
import os
import sys
samples_path, frames_path, log_path, exit_time, ok, report_path = sys.argv[1:]
ok = ok == "1"
lines = []
def say(text):
    lines.append(text)
    print("soak: " + text)

# Frames per 10-s window from the client's own log: each line is the client's clock
# and the frames drawn; a frame slower than a second has a line of its own.
recs = []
for l in open(frames_path) if os.path.exists(frames_path) else []:
    p = l.split()
    if len(p) == 2:
        recs.append((int(p[0]) / 1000.0, int(p[1])))
# The soak's samples cover what the frame log cannot: a client that stops drawing
# for good writes no more lines.
samples = []
for l in open(samples_path):
    p = l.split()
    if len(p) == 3:
        samples.append((float(p[0]), p[1], int(p[2])))

def worst_window(points):
    # The longest time in which fewer than 2 new frames were drawn.
    worst, at = 0.0, 0.0
    j = 0
    for i, (t, f) in enumerate(points):
        j = max(j, i)
        while j < len(points) and points[j][1] < f + 2:
            j += 1
        end = points[j][0] if j < len(points) else points[-1][0]
        if end - t > worst:
            worst, at = end - t, t - points[0][0]
    return worst, at

for phase in ("idle", "drive"):
    s = [x for x in samples if x[1] == phase]
    if len(s) < 2:
        continue
    span = s[-1][0] - s[0][0]
    t0, t1 = s[0][0], s[-1][0]
    drawn = s[-1][2] - s[0][2]
    fps = drawn / span if span > 0 else 0
    # Client-clock records that fall within this phase, by frame counts.
    r = [x for x in recs if s[0][2] <= x[1] <= s[-1][2]]
    gap_client, _ = worst_window(r) if len(r) > 1 else (0.0, 0.0)
    gap_soak, at = worst_window([(x[0], x[2]) for x in s])
    gap = max(gap_client, gap_soak - 1.0)  # samples are a second apart
    # Fewest frames in any 10-s window of the soak's samples.
    fewest = None
    k = 0
    for i in range(len(s)):
        while k < len(s) and s[k][0] - s[i][0] < 10.0:
            k += 1
        if k < len(s):
            n = s[k][2] - s[i][2]
            fewest = n if fewest is None else min(fewest, n)
    say("%s: %.0f s, %d frames, mean %.1f fps, fewest frames in a 10-s window %s, longest time for 2 frames %.1f s"
        % (phase, span, drawn, fps, fewest if fewest is not None else "-", gap))
    if gap >= 10.0 or (fewest is not None and fewest < 2):
        say("%s: FAIL: a 10-s window with fewer than 2 frames (at %.0f s)" % (phase, at))
        ok = False

log = open(log_path, errors="replace").read().splitlines() if os.path.exists(log_path) else []
ordered = bool(log) and log[-1] == "main: leaving function" and "main: freeing resources" in log
say("exit after SIGTERM: %s s, ordered shut-down: %s" % (exit_time, "yes" if ordered else "no"))
if exit_time == "none" or float(exit_time) > 5.0 or not ordered:
    say("FAIL: SIGTERM must end the client within 5 s through its ordered shut-down")
    ok = False
say("PASS" if ok else "FAIL")
open(report_path, "w").write("\n".join(lines) + "\n")
sys.exit(0 if ok else 1)
EOF
