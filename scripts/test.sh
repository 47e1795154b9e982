#!/usr/bin/env bash
# Runs every test: C++ tests in a release build and in an ASan + UBSan
# build, the bounded fuzz runs, the export-table check, and the R package's
# testthat suite installed into a temporary library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== release build and C++ tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j"$jobs" >/dev/null
(cd build/release && ctest --output-on-failure -j"$jobs")

echo "== ASan + UBSan build and C++ tests"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=Release -DVELLUMAR_SANITIZE=ON >/dev/null
cmake --build build/sanitize -j"$jobs" >/dev/null
(cd build/sanitize && ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --output-on-failure -j"$jobs" -E '^exports$')

if [ -f fuzz/CMakeLists.txt ]; then
  echo "== bounded fuzz runs (clang, ASan + UBSan)"
  CC=clang CXX=clang++ cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=Release \
    -DVELLUMAR_FUZZ=ON -DVELLUMAR_SANITIZE=ON -DVELLUMAR_TESTS=OFF >/dev/null
  cmake --build build/fuzz -j"$jobs" >/dev/null
  (cd build/fuzz && ctest --output-on-failure -j"$jobs")
fi

echo "== R package tests"
rlib=$(mktemp -d)
trap 'rm -rf "$rlib"' EXIT
bash scripts/r-install.sh "$rlib"
(cd tests && R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" NOT_CRAN=true Rscript testthat.R)

echo "== vignette"
R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" Rscript -e 'rmarkdown::render("vignettes/vellumar.Rmd", output_dir = tempfile(), intermediates_dir = tempdir(), quiet = TRUE)'
echo "vignette built"
echo "all tests passed"
