#!/usr/bin/env bash
# Renders the program icon into kestrelon-<size>.png beside this script.
#
#   32 px and up  from the vector drawing kestrelon.mvg
#   16, 22, 24 px from the hand-placed pixels in pixels-<size>.txt, because no
#                 scaling keeps the eye, the beak and the handset apart there
#
# Needs ImageMagick (Debian package imagemagick).
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# Prefer ImageMagick 7's single tool, then Debian's ImageMagick 6 by its full
# path (another "convert" may come earlier on PATH).
if command -v magick >/dev/null; then
  im=(magick)
elif [[ -x /usr/bin/convert ]]; then
  im=(/usr/bin/convert)
else
  im=(convert)
fi

# The same colours as in kestrelon.mvg; '.' is transparent.
declare -A palette=(
  [B]='#123a60' # tile border
  [b]='#3d8fd6' # tile
  [O]='#e07b2f' # plumage
  [r]='#9c4a14' # brow
  [c]='#fbefd9' # cheek
  [k]='#1a0e06' # eye, stripe
  [y]='#f8c630' # eye ring, cere
  [g]='#4f5f75' # beak
  [d]='#1e2530' # beak outline
  [W]='#ffffff' # handset
)

# PNGs without time stamps, so that a re-run changes nothing.
png_opts=(-strip -define "png:exclude-chunks=date,time")

render_pixels() {
  local size=$1 grid=$here/pixels-$1.txt draw=() y=0 x row ch
  while IFS= read -r row; do
    ((${#row} == size)) || { echo "$grid: row $y is not $size wide" >&2; exit 1; }
    for ((x = 0; x < size; x++)); do
      ch=${row:x:1}
      [[ $ch == . ]] && continue
      [[ -n ${palette[$ch]:-} ]] || { echo "$grid: unknown colour '$ch'" >&2; exit 1; }
      draw+=("fill ${palette[$ch]} point $x,$y")
    done
    y=$((y + 1))
  done <"$grid"
  ((y == size)) || { echo "$grid: $y rows, expected $size" >&2; exit 1; }
  "${im[@]}" -size "${size}x${size}" xc:none +antialias -draw "${draw[*]}" \
    "${png_opts[@]}" "PNG32:$here/kestrelon-$size.png"
}

render_vector() {
  local size=$1 small=0 scale primitives
  ((size < 48)) && small=1
  scale=$(awk -v s="$size" 'BEGIN { printf "%.6f", s / 256 }')
  # Drop the comments, the blocks of fine detail when small, and thicken the
  # outlines when small.
  primitives=$(awk -v small="$small" '
    /^#/ { skip = small && /fine detail/; next }
    /^[[:space:]]*$/ { skip = 0; next }
    skip { next }
    small { for (i = 1; i < NF; i++) if ($i == "stroke-width") $(i + 1) = int($(i + 1) * 1.4 + 0.5) }
    { print }' "$here/kestrelon.mvg")
  "${im[@]}" -size "${size}x${size}" xc:none -draw "scale $scale,$scale $primitives" \
    "${png_opts[@]}" "PNG32:$here/kestrelon-$size.png"
}

for size in 16 22 24; do render_pixels "$size"; done
for size in 32 48 64 128; do render_vector "$size"; done
ls -1 "$here"/kestrelon-*.png
