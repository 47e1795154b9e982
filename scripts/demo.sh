#!/usr/bin/env bash
# Runs the demo: installs the package into a private library and runs the
# R demo script, which writes its results into ./out/demo.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
rlib="$root/build/rlib"
bash scripts/r-install.sh "$rlib"
R_LIBS="$rlib${R_LIBS:+:$R_LIBS}" Rscript inst/scripts/demo.R "${1:-$root/out/demo}"
