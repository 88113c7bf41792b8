#!/bin/sh
# Runs the whole CTest suite of a build folder with its own Xvfb display,
# so GL tests find a display and no outside X server is needed.
set -e
build=${1:-build/test}
shift || true
disp=""
for n in $(seq 90 140); do
  if [ ! -e /tmp/.X$n-lock ] && [ ! -e /tmp/.X11-unix/X$n ]; then disp=$n; break; fi
done
[ -n "$disp" ] || { echo "run-tests: no free X display number" >&2; exit 1; }
Xvfb :$disp -screen 0 1280x1024x24 -nolisten tcp >/tmp/cv-xvfb-$disp.log 2>&1 &
xpid=$!
trap 'kill $xpid 2>/dev/null || true' EXIT INT TERM
for i in $(seq 1 50); do [ -e /tmp/.X11-unix/X$disp ] && break; sleep 0.1; done
export DISPLAY=:$disp
export ALSOFT_DRIVERS=null
jobs=$(nproc 2>/dev/null || echo 4)
ctest --test-dir "$build" --output-on-failure -j"$jobs" "$@"
