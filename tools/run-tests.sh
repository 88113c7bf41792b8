#!/bin/sh
# Runs the whole CTest suite of a build folder with its own Xvfb display,
# so GL tests find a display and no outside X server is needed.
set -e
build=${1:-build/test}
shift || true
# Xvfb picks a free display itself and names it only once it takes connections.
numfile=$(mktemp /tmp/cv-xvfb-XXXXXX)
log=$numfile.log
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$numfile" >"$log" 2>&1 &
xpid=$!
# The display is free again only once Xvfb has gone: a run that follows at once would
# otherwise take the same display number while this server still holds its socket.
trap 'kill $xpid 2>/dev/null && wait $xpid 2>/dev/null; rm -f "$numfile" "$log"' EXIT INT TERM
for i in $(seq 1 100); do [ -s "$numfile" ] && break; sleep 0.1; done
disp=$(head -n 1 "$numfile")
[ -n "$disp" ] || { echo "run-tests: Xvfb did not start" >&2; cat "$log" >&2; exit 1; }
export DISPLAY=:$disp
export ALSOFT_DRIVERS=null
jobs=$(nproc 2>/dev/null || echo 4)
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
