#!/usr/bin/env bash
# Runs fuzzing harnesses of a KN_FUZZ build for a given time each.
#   fuzz/run.sh BUILD_DIR SECONDS [HARNESS...]   (default: every harness)
# KN_FUZZ_JOBS harnesses run at a time (default 1). Each harness keeps its corpus and any
# failing input under BUILD_DIR/fuzz-runs/<harness>/; the seeds are written afresh first.
# Exits 1 when a harness found a failure (its log and input are named). Leaks are checked with
# the tests' suppressions, which name only third-party libraries (fontconfig's font cache).
set -uo pipefail
build=${1:?usage: fuzz/run.sh BUILD_DIR SECONDS [HARNESS...]}
seconds=${2:?usage: fuzz/run.sh BUILD_DIR SECONDS [HARNESS...]}
shift 2
build=$(cd "$build" && pwd)
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${KN_FUZZ_JOBS:-1}
runs="$build/fuzz-runs"
if [ $# -gt 0 ]; then
  harnesses=("$@")
else
  harnesses=()
  for f in $(find "$build/fuzz" -maxdepth 1 -type f -executable -name "fuzz_*" | sort); do
    name=$(basename "$f")
    [ "$name" = fuzz_seeds ] || harnesses+=("${name#fuzz_}")
  done
fi
seeds=$(mktemp -d)
trap 'rm -rf "$seeds"' EXIT
"$build/fuzz/fuzz_seeds" "$seeds" || exit 2

run_one() {
  local name=$1 dir="$runs/$1"
  mkdir -p "$dir/corpus" "$dir/artifacts"
  rm -f "$dir/artifacts"/*
  [ -d "$seeds/$name" ] && cp -n "$seeds/$name"/* "$dir/corpus/" 2>/dev/null
  # -timeout flags an input that takes longer than 20 s (a loop); -rss_limit_mb one that
  # makes a reader hold more than 2 GB.
  ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1} \
  LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/sanitizers/lsan.supp:print_suppressions=0} \
  UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1} \
  SDL_VIDEODRIVER=offscreen SDL_AUDIODRIVER=dummy \
    "$build/fuzz/fuzz_$name" "$dir/corpus" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
      -max_len=16384 -print_final_stats=1 -artifact_prefix="$dir/artifacts/" >"$dir/log" 2>&1
  local rc=$?
  local runs_done cov
  runs_done=$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$dir/log" | grep -o "[0-9]*$" | tail -1)
  cov=$(grep -o 'cov: [0-9]*' "$dir/log" | tail -1)
  if [ $rc -eq 0 ]; then
    echo "fuzz $name: clean, ${runs_done:-?} inputs in ${seconds}s, ${cov:-cov: ?}, corpus $(ls "$dir/corpus" | wc -l)"
  else
    echo "fuzz $name: FAILED (exit $rc) after ${runs_done:-?} inputs; log $dir/log; input: $(ls "$dir/artifacts" | head -1)"
  fi
  return $rc
}

failed=0
pids=()
for name in "${harnesses[@]}"; do
  [ -x "$build/fuzz/fuzz_$name" ] || { echo "fuzz $name: no such harness"; failed=1; continue; }
  run_one "$name" &
  pids+=($!)
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n; done
done
for pid in "${pids[@]}"; do wait "$pid" || failed=1; done
exit $failed
