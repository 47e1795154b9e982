#!/usr/bin/env bash
# Long fuzz campaign for one libFuzzer target.
#
#   bash scripts/fuzz-campaign.sh TARGET SECONDS [BUILD_DIR [EXTRA_SEEDS]]
#
# TARGET is a fuzz target name (jpeg_read_fuzzer, tiff_read_fuzzer,
# numeric_fuzzer) or its short form (jpeg, tiff, numeric). The targets are
# built with clang under ASan + UBSan into BUILD_DIR (default
# build-fuzz-campaign), then the target runs on one core for SECONDS,
# starting from a copy of its seed corpus (fuzz/corpus/<short form> or
# fuzz/<short form>/corpus) plus the regression inputs whose names begin
# with the short form and a dash, so the checked-in corpus is never changed. A crash, leak or timeout does not end
# the campaign: the input is kept under the run folder's artifacts/ and the
# fuzzer restarts on the grown corpus for the time left. At the end the
# script prints the figures (inputs tried, time, findings) and exits 1 if
# anything was found. The library's own messages on malformed files are
# discarded (-close_fd_mask=2); sanitizer reports still reach the log.
# EXTRA_SEEDS, a folder such as the corpus of an earlier run, is added to the
# starting corpus.
#
# The whole script is one function, read by bash before it starts, so that
# editing the file while a campaign runs cannot change what the campaign does.
main() {
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
target=${1:?usage: fuzz-campaign.sh TARGET SECONDS [BUILD_DIR]}
seconds=${2:?usage: fuzz-campaign.sh TARGET SECONDS [BUILD_DIR]}
build=${3:-$root/build-fuzz-campaign}
extra=${4:-}
case $target in
  jpeg|tiff|numeric) short=$target; target=${target}_fuzzer
                     [ "$short" = numeric ] || target=${short}_read_fuzzer ;;
  *_read_fuzzer) short=${target%_read_fuzzer} ;;
  *_fuzzer) short=${target%_fuzzer} ;;
  *) echo "unknown target: $target" >&2; exit 2 ;;
esac
case $seconds in ''|*[!0-9]*) echo "SECONDS must be a whole number" >&2; exit 2 ;; esac

# Build (serialised so that campaigns started together share one build).
mkdir -p "$build"
(
  flock 9
  if [ ! -f "$build/CMakeCache.txt" ]; then
    CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release \
      -DVELLUMAR_FUZZ=ON -DVELLUMAR_SANITIZE=ON -DVELLUMAR_TESTS=OFF >/dev/null
  fi
  cmake --build "$build" -j4 --target "$target" >/dev/null
) 9>"$build/.build-lock"
exe=$(find "$build" -type f -name "$target" -perm -u+x | head -n 1)
[ -n "$exe" ] || { echo "target $target was not built" >&2; exit 2; }

# Private run folder with a copy of the corpus.
run=$build/campaign-$short-$(date -u +%Y%m%dT%H%M%SZ)-$$
mkdir -p "$run/corpus" "$run/artifacts"
for seeds in "$root/fuzz/corpus/$short" "$root/fuzz/$short/corpus"; do
  if [ -d "$seeds" ]; then cp -r "$seeds/." "$run/corpus/"; fi
done
if [ -d "$root/fuzz/corpus/regressions" ]; then
  find "$root/fuzz/corpus/regressions" -maxdepth 1 -type f -name "$short-*" \
    -exec cp {} "$run/corpus/" \;
fi
if [ -n "$extra" ]; then cp -r "$extra/." "$run/corpus/"; fi
log=$run/fuzz.log
echo "campaign: $target for ${seconds}s in $run"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}
start=$(date +%s)
end=$((start + seconds))
total_runs=0
restarts=0
while :; do
  now=$(date +%s)
  left=$((end - now))
  [ "$left" -gt 0 ] || break
  part=$run/part-$restarts.log
  set +e
  "$exe" -max_total_time="$left" -max_len=65536 -timeout=30 -rss_limit_mb=4096 \
    -print_final_stats=1 -close_fd_mask=2 -artifact_prefix="$run/artifacts/" "$run/corpus" >"$part" 2>&1
  rc=$?
  set -e
  cat "$part" >>"$log"
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$part" | tail -n 1)
  total_runs=$((total_runs + ${runs:-0}))
  # Exit 0 means the time ran out; anything else is a finding, so go on.
  [ "$rc" -ne 0 ] || break
  restarts=$((restarts + 1))
  if [ "$restarts" -ge 25 ]; then echo "stopping after $restarts findings" >&2; break; fi
done
elapsed=$(( $(date +%s) - start ))
findings=$(find "$run/artifacts" -type f | wc -l)
corpus=$(find "$run/corpus" -type f | wc -l)
echo "target:      $target"
echo "time:        ${elapsed}s"
echo "inputs:      $total_runs"
echo "corpus:      $corpus files"
echo "findings:    $findings (crashes, leaks, timeouts, out-of-memory)"
echo "log:         $log"
if [ "$findings" -gt 0 ]; then
  find "$run/artifacts" -type f
  exit 1
fi
}
main "$@"
exit
