#!/usr/bin/env bash
# scripts/check_layers.sh on small source trees made for each case: it passes a tree whose includes
# go down, and fails, naming the include or the units, one with an include that goes up, a circle,
# a folder in no layer or a header name two libraries share.
set -uo pipefail
check="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# Writes `file` under the case's tree, holding an include line for each further argument.
source_file() {
  local file="$1"
  shift
  mkdir -p "$(dirname "$tree/$file")"
  : > "$tree/$file"
  for header in "$@"; do echo "#include \"$header\"" >> "$tree/$file"; done
}

# A tree whose includes all go down or stay in their library, with a generated header no library has.
base_tree() {
  source_file runlog/run_log.h
  source_file synthesis/text/lengths.h
  source_file synthesis/text/lengths.cpp lengths.h
  source_file synthesis/compose/voiceComposeByUrl.h lengths.h
  source_file synthesis/compose/voiceComposeByUrl.cpp voiceComposeByUrl.h run_log.h build_settings.h
  source_file ui/GUI.h voiceComposeByUrl.h
}

# case name | extra file and its includes | expected exit status | what the report names
cases=(
  "down only||0|includes follow the layers"
  "include up|synthesis/text/text_cost.cpp voiceComposeByUrl.h|1|text_cost.cpp:1 includes voiceComposeByUrl.h: text -> compose"
  "circle in a library|synthesis/text/lengths.h sentence_cutter.h;synthesis/text/sentence_cutter.h lengths.h|1|circle: "
  "folder in no layer|synthesis/extra/thing.cpp lengths.h|1|its folder extra is in no layer"
  "header name shared|synthesis/compose/lengths.h|1|lengths.h is also a header of"
)
for entry in "${cases[@]}"; do
  IFS='|' read -r name extra expected_status expected_text <<< "$entry"
  tree="$work/${name// /_}"
  base_tree
  IFS=';' read -ra extra_files <<< "$extra"
  for extra_file in "${extra_files[@]}"; do
    # shellcheck disable=SC2086  # the file and its includes, separated by spaces
    source_file $extra_file
  done
  report="$(bash "$check" "$tree" 2>&1)"
  status=$?
  [ "$status" -eq "$expected_status" ] || fail "$name: exit status $status, not $expected_status: $report"
  grep -qF -- "$expected_text" <<< "$report" || fail "$name: the report lacks '$expected_text': $report"
done
exit $((failures > 0))
