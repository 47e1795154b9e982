#!/usr/bin/env bash
# Installs the R package from a private copy of the working tree (so that
# several builds never share object files) into the library given as $1,
# regenerating NAMESPACE and the help pages with roxygen2 first. Compiler
# warnings are printed on standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
lib=${1:?usage: r-install.sh LIBRARY}
mkdir -p "$lib"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
tar -C "$root" --exclude='./build*' --exclude='./.git' --exclude='*.o' --exclude='*.so' \
    --exclude='*.Rcheck' -cf - . | tar -C "$work" -xf -
(cd "$work" && Rscript -e 'roxygen2::roxygenise(load_code = roxygen2::load_source)' >/dev/null 2>&1)
R CMD INSTALL --no-test-load --library="$lib" "$work" >"$work.log" 2>&1 || { cat "$work.log"; rm -f "$work.log"; exit 1; }
# The compiler's warnings would otherwise go unseen when the install works.
grep -i 'warning:' "$work.log" >&2 || true
rm -f "$work.log"
