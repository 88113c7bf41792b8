#!/bin/sh
# Runs the fuzz targets of a fuzz build folder (see `make fuzz`):
#   sh tools/fuzz.sh BUILD SECONDS JOBS [TARGET...]
# Each target runs for SECONDS (or, when FUZZ_RUNS is set, until it has run that many
# inputs, whichever comes first) from its kept corpus (tests/fuzz/corpus/<target>/), its
# fixed finds (tests/fuzz/regress/<target>/) and its seeds (written fresh from the shipped
# files and the message builders), JOBS targets at a time. New inputs are merged into the
# kept corpus, which stays small: -merge=1 keeps the fewest inputs (of at most FUZZ_MAX_LEN
# bytes, 2048 unless set) that reach every edge reached (hit counts do not count there). An input that crashes, hangs (over 1 s), leaks or breaks an invariant is
# kept as tests/fuzz/finds/<target>/crash-... (or timeout-, leak-, oom-), and the line that
# names it gives the command that reproduces it; once fixed, move it to regress/. Exits 1
# when anything was found.
set -e
if [ "$1" = "--one" ]; then
  build=$2
  t=$3
  secs=$4
  root=$(cd "$(dirname "$0")/.." && pwd)
  bin=$build/bin/fuzz_$t
  work=$build/fuzz-work/$t
  corpus=$root/tests/fuzz/corpus/$t
  finds=$root/tests/fuzz/finds/$t
  regress=$root/tests/fuzz/regress/$t
  dict=$root/tests/fuzz/$t.dict
  maxlen=${FUZZ_MAX_LEN:-2048}
  runs=""
  [ -n "$FUZZ_RUNS" ] && runs="-runs=$FUZZ_RUNS"
  rm -rf "$work"
  mkdir -p "$work/min" "$corpus" "$finds"
  (cd "$root" && CV_SOURCE_DIR="$root" "$bin" -write_seeds="$work/seeds") > "$work/seeds.log" 2>&1
  dictarg=""
  [ -f "$dict" ] && dictarg="-dict=$dict"
  start=$(date +%s)
  set +e
  (cd "$root" && CV_SOURCE_DIR="$root" ALSOFT_DRIVERS=null "$bin" -max_total_time="$secs" -timeout=1 \
    -rss_limit_mb=2048 -detect_leaks=1 -print_final_stats=1 -max_len="$maxlen" -artifact_prefix="$finds/" \
    $runs $dictarg "$corpus" "$work/seeds" $( [ -d "$regress" ] && echo "$regress" )) > "$work/fuzz.log" 2>&1
  status=$?
  set -e
  end=$(date +%s)
  # The kept corpus: the fewest inputs that reach every edge that any of them reaches.
  (cd "$root" && CV_SOURCE_DIR="$root" ALSOFT_DRIVERS=null "$bin" -merge=1 -timeout=1 -rss_limit_mb=2048 \
    -use_counters=0 -max_len="$maxlen" "$work/min" "$corpus" "$work/seeds") > "$work/merge.log" 2>&1 || true
  if [ -n "$(ls -A "$work/min")" ]; then
    find "$corpus" -type f -delete
    cp "$work/min"/* "$corpus/"
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/fuzz.log" | tail -n 1)
  line=$(grep -E '^#[0-9]+' "$work/fuzz.log" | tail -n 1)
  cov=$(echo "$line" | sed -n 's/.* cov: \([0-9]*\).*/\1/p')
  ft=$(echo "$line" | sed -n 's/.* ft: \([0-9]*\).*/\1/p')
  found=$(ls -A "$finds" | wc -l)
  printf '%-20s %12s runs %6s s  cov %6s  ft %7s  finds %s  corpus %s files %s\n' "$t" "${execs:-?}" \
    "$((end - start))" "${cov:-?}" "${ft:-?}" "$found" "$(ls "$corpus" | wc -l)" \
    "$(($(cat "$corpus"/* 2>/dev/null | wc -c) / 1024))KB" > "$work/summary"
  for f in $(sed -n 's/.*Test unit written to \(.*\)$/\1/p' "$work/fuzz.log"); do
    echo "fuzz: $t found $f; reproduce with: $bin $f" >> "$work/summary"
  done
  if [ "$status" != 0 ] && [ "$found" = 0 ]; then
    echo "fuzz: $t stopped with status $status; see $work/fuzz.log" >> "$work/summary"
  fi
  [ "$found" = 0 ] && rmdir "$finds" 2>/dev/null || true
  cat "$work/summary"
  exit 0
fi

build=${1:-build/fuzz}
secs=${2:-60}
jobs=${3:-$(nproc 2>/dev/null || echo 4)}
if [ $# -ge 3 ]; then shift 3; else shift $#; fi
build=$(cd "$build" && pwd)
targets="$*"
if [ -z "$targets" ]; then
  targets=$(ls "$build/bin" | sed -n 's/^fuzz_//p')
fi
echo "fuzz: $(echo $targets | wc -w) targets, $secs s each, $jobs at a time"
printf '%s\n' $targets | xargs -P "$jobs" -I{} sh "$0" --one "$build" {} "$secs" > /dev/null
status=0
for t in $targets; do
  cat "$build/fuzz-work/$t/summary"
  grep -q '^fuzz: ' "$build/fuzz-work/$t/summary" && status=1
done
echo "fuzz: kept corpus $(($(find "$(dirname "$0")/../tests/fuzz/corpus" -type f -exec cat {} + | wc -c) / 1024)) KB in tests/fuzz/corpus"
exit $status
