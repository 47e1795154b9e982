#!/usr/bin/env bash
# Compares the module's dynamic symbol table with the public headers, both
# ways: every declared name is exported, and nothing else is exported but
# the C++ runtime's own (std:: and compiler support symbols).
set -euo pipefail
module=$1
include_dir=$2

declared=$(cat "$include_dir"/Vellumar.h | sed -e "/^[[:space:]]*#/d" |
  sed -e 's://.*$::' | tr '\n' ' ' | sed -e 's:/\*[^*]*\*\+\([^/*][^*]*\*\+\)*/: :g' |
  tr ';' '\n' | grep 'VELLUMAR_API' | sed -e 's/^.*VELLUMAR_API//' -e 's/=.*$//' |
  awk '{ if (index($0, "(")) { s = substr($0, 1, index($0, "(") - 1) } else { s = $0 }
         gsub(/[*&\[\]0-9]+$/, "", s); n = split(s, parts, /[^A-Za-z0-9_]+/);
         for (i = n; i > 0; i--) if (parts[i] != "") { print parts[i]; break } }' | sort -u)

exported=$(nm -D --defined-only "$module" | awk '{print $3}' | sort -u)
runtime_re='^(_Z(N|S|T|G|dl|nw|St)|_init$|_fini$|__bss_start|_edata|_end$|__gxx_|__cxa_|_ITM_|__gmon_start__)'

fail=0
missing=$(comm -23 <(echo "$declared") <(echo "$exported"))
extra=$(comm -13 <(echo "$declared") <(echo "$exported") | grep -Ev "$runtime_re" || true)
# Mangled names outside std:: are the library's own C++ symbols leaking.
leaked=$(echo "$exported" | grep -E '^_Z' | c++filt | grep -Ev '^(std::|__gnu_cxx::|operator |typeinfo|vtable|VTT|guard variable for std)' || true)
if [ -n "$missing" ]; then echo "declared but not exported:"; echo "$missing"; fail=1; fi
if [ -n "$extra" ]; then echo "exported but not declared:"; echo "$extra"; fail=1; fi
if [ -n "$leaked" ]; then echo "C++ symbols exported:"; echo "$leaked"; fail=1; fi
count=$(echo "$declared" | grep -c . || true)
echo "declared names: $count"
if [ "$fail" -eq 0 ]; then echo "1 passed, 0 failed"; else echo "0 passed, 1 failed"; fi
exit $fail
