#!/usr/bin/env bash
# Runs the package's testthat suite once under valgrind memcheck.
#
#   bash scripts/valgrind-r.sh [LIBRARY] [LOG]
#
# The package is installed into LIBRARY (default: a temporary library),
# then R runs tests/testthat.R with `R -d valgrind`. Memory errors (invalid
# reads and writes, use of uninitialised values, bad frees) make the run
# fail with status 42 (a failing test gives R's own status 1); leaks are listed in the log but do not fail the run, since R itself
# keeps memory until the process ends. The log (default
# valgrind-r.log in the current folder) has valgrind's full report; the
# script prints the error summary and every report that names a frame of
# Vellumar.so. Expect the run to take tens of minutes.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${1:-}
log=$(realpath -m "${2:-valgrind-r.log}")
if [ -z "$lib" ]; then
  lib=$(mktemp -d)
  trap 'rm -rf "$lib"' EXIT
fi
command -v valgrind >/dev/null || { echo "valgrind is not installed" >&2; exit 2; }
bash "$root/scripts/r-install.sh" "$lib"

start=$(date +%s)
set +e
(cd "$root/tests" && R_LIBS="$lib${R_LIBS:+:$R_LIBS}" NOT_CRAN=true \
  R -d "valgrind --tool=memcheck --error-exitcode=42 --leak-check=full \
        --show-leak-kinds=definite --errors-for-leak-kinds=none \
        --track-origins=yes --num-callers=30 --log-file=$log" \
    --vanilla --no-echo -f testthat.R)
rc=$?
set -e
echo "valgrind run: $(( $(date +%s) - start ))s, exit status $rc"
case $rc in 0) ;; 42) echo "valgrind found memory errors" ;; *) echo "the test suite failed" ;; esac
grep -h "ERROR SUMMARY" "$log" | tail -n 1 || true
grep -h "definitely lost" "$log" | tail -n 1 || true
# Reports (blank-line separated blocks) that pass through the library.
awk -v RS= '/Vellumar\.so/ && !/definitely lost|possibly lost|still reachable|indirectly lost/' "$log" | head -n 200 || true
exit "$rc"
