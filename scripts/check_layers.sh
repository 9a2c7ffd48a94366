#!/usr/bin/env bash
# Checks the include graph of the sources: a file includes headers of its own library and of the
# libraries below it, never of one above, and no units include one another in a circle. Each
# include that breaks this is printed; the exit status is 1 when there is one.
# Usage: check_layers.sh [source folder]   (default: the repository's src/)
set -euo pipefail

# The libraries from the top down. A library is the folder its files are in (src/synthesis/text
# is "text"); every folder with sources must be one of these.
layers=(app cli ui compose credentials audio service transport files text textfile runlog)

repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
src="${1:-$repo/src}"
[ -d "$src" ] || { echo "no source folder $src" >&2; exit 2; }

declare -A rank library_of
for index in "${!layers[@]}"; do rank[${layers[$index]}]=$index; done

violations=0
violation() { echo "$*"; violations=$((violations + 1)); }

cd "$src"
mapfile -t files < <(find . -name '*.h' -o -name '*.cpp' | sed 's|^\./||' | sort)
[ "${#files[@]}" -gt 0 ] || { echo "no sources in $src" >&2; exit 2; }

# Includes are by plain name, so a header's name says its library; two libraries may not share one.
for file in "${files[@]}"; do
  library="$(basename "$(dirname "$file")")"
  if [ -z "${rank[$library]+known}" ]; then
    violation "$file: its folder $library is in no layer"
    continue
  fi
  [[ "$file" == *.h ]] || continue
  name="$(basename "$file")"
  if [ -n "${library_of[$name]+known}" ] && [ "${library_of[$name]}" != "$library" ]; then
    violation "$file: $name is also a header of ${library_of[$name]}"
  fi
  library_of[$name]="$library"
done

# One line per include: "file<TAB>header". Headers from outside the sources (generated ones) are no
# library's and are left out.
edges=()
while IFS=$'\t' read -r file line header; do
  library="$(basename "$(dirname "$file")")"
  if [ -z "${rank[$library]+known}" ] || [ -z "${library_of[$header]+known}" ]; then continue; fi
  target="${library_of[$header]}"
  if [ "${rank[$target]}" -lt "${rank[$library]}" ]; then
    violation "$file:$line includes $header: $library -> $target, which is above it"
  fi
  edges+=("$library/$(basename "${file%.*}") $target/${header%.h}")
done < <(grep -Hn '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' "${files[@]}" |
  sed -E 's/^([^:]*):([0-9]+):[^"]*"([^"]*)".*/\1\t\2\t\3/')

# A unit is a header and the sources of its name; tsort names the units of each circle among them.
if ! loops="$(printf '%s\n' "${edges[@]}" | tsort 2>&1 >/dev/null)"; then
  while read -r circle; do
    violation "units that include one another in a circle: $circle"
  done < <(awk '{ sub(/^tsort: /, "") } /input contains a loop/ { if (c) print c; c = ""; next }
                { c = c " " $0 } END { if (c) print c }' <<< "$loops")
fi

if [ "$violations" -gt 0 ]; then
  echo "$violations finding(s) against the layers (top down: ${layers[*]})" >&2
  exit 1
fi
echo "includes follow the layers: ${layers[*]}"
