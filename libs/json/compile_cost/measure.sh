#!/bin/bash
# Compile cost of one 20-field record through every JSON entry point, as a ratio to a translation
# unit of the standard headers alone. Not part of the build.
#   libs/json/compile_cost/measure.sh [root]    (root holds libs/json/include and libs/base/include;
#                                                default: this checkout)
# Prints the user+sys CPU seconds and peak memory of each probe (best of 3) and the ratio.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=${1:-$(cd "$here/../../.." && pwd)}
cxx=${CXX:-c++}
flags="-O2 -std=c++23 -fPIC -Wall -Wextra -Wpedantic -ffp-contract=off -fno-fast-math"
inc="-I$root/libs/json/include -I$root/libs/base/include"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
cost() {  # best user+sys seconds of 3 compiles, and its peak KB
    local best="" kb=""
    for _ in 1 2 3; do
        /usr/bin/time -f "%U %S %M" -o "$tmp/t" $cxx $flags $inc -c "$1" -o "$tmp/o.o"
        read -r u s m <"$tmp/t"
        local t
        t=$(echo "$u + $s" | bc)
        if [ -z "$best" ] || [ "$(echo "$t < $best" | bc)" = 1 ]; then best=$t; kb=$m; fi
    done
    echo "$best $kb"
}
read -r base base_kb <<<"$(cost "$here/std_headers.cpp")"
read -r rec rec_kb <<<"$(cost "$here/record20.cpp")"
echo "standard headers alone: ${base} s, ${base_kb} KB"
echo "20-field record, every entry point: ${rec} s, ${rec_kb} KB"
echo "ratio: $(echo "scale=2; $rec / $base" | bc)"
