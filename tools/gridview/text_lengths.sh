#!/bin/sh
# Paints a cube's grid and compares the painted lengths of two row headers
# of as many characters: the first paints at least twice as long as the
# second, and its row-header column holds it.
#
#   text_lengths.sh GRIDVIEW CUBE SVG DIMENSION WIDE NARROW
set -eu
gridview=$1 cube=$2 svg=$3 dim=$4 wide=$5 narrow=$6
out=$("$gridview" "$cube" --paint "$svg")
# The x and the textLength of the first text element showing $1.
geometry() {
    sed -n "s|.* x=\"\([0-9]*\)\"[^>]* textLength=\"\([0-9]*\)\"[^>]*>$1</text>.*|\1 \2|p" "$svg" | head -n 1
}
column=$(printf '%s\n' "$out" | sed -n "s/^row-header widths: $dim \([0-9]*\)\$/\1/p")
set -- $(geometry "$wide") $(geometry "$narrow") $column
echo "$wide: x $1, length $2; $narrow: length $4; column $dim: $5 pixels"
[ $# -eq 5 ] && [ "$2" -ge $(($4 * 2)) ] && [ $(($1 + $2)) -le "$5" ]
