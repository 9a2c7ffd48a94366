#!/usr/bin/env bash
# scripts/setup.sh against a stand-in of the package tools: dpkg-query, id, sudo and apt-get are
# small scripts on a PATH of their own that record how they were called, so no package is touched.
set -uo pipefail
setup="$1"
failures=0

# Runs setup.sh with the given option as a user (root or not), with or without sudo, with the
# packages named in $installed already there. Leaves its exit status, output and calls in $out.
run_setup() {  # option uid sudo installed
  local option="$1" uid="$2" with_sudo="$3" installed="$4"
  out="$(mktemp -d)"
  mkdir "$out/bin"
  for tool in bash grep env; do ln -s "$(command -v "$tool")" "$out/bin/$tool"; done
  printf '#!/bin/bash\n[[ " %s " == *" ${@: -1} "* ]] && echo "install ok installed"; true\n' "$installed" > "$out/bin/dpkg-query"
  printf '#!/bin/bash\necho %s\n' "$uid" > "$out/bin/id"
  printf '#!/bin/bash\necho "apt-get $*" >> %s/calls\n' "$out" > "$out/bin/apt-get"
  if [ "$with_sudo" = yes ]; then
    printf '#!/bin/bash\necho -n "sudo " >> %s/calls\n"$@"\n' "$out" > "$out/bin/sudo"
  fi
  chmod +x "$out/bin/"*
  touch "$out/calls"
  PATH="$out/bin" bash "$setup" $option > "$out/stdout" 2> "$out/stderr"
  echo $? > "$out/status"
}

check() {  # description, condition...
  local description="$1"
  shift
  if ! "$@"; then
    echo "FAIL: $description" >&2
    echo "  status $(cat "$out/status"); stderr: $(cat "$out/stderr"); calls: $(cat "$out/calls")" >&2
    failures=$((failures + 1))
  fi
}
status_is() { [ "$(cat "$out/status")" = "$1" ]; }
calls_are() { [ "$(cat "$out/calls")" = "$1" ]; }
stderr_has_line() { grep -qx -- "$1" "$out/stderr"; }
installs() { grep -q "apt-get install -y --no-install-recommends .*\b$1\b" "$out/calls"; }

# Without root and sudo: the one line to run, nothing else done, exit 1.
run_setup "" 1000 no "cmake"
check "no sudo: exit 1" status_is 1
check "no sudo: nothing run" calls_are ""
line="$(grep '^apt-get install' "$out/stderr")"
check "no sudo: one apt-get line" [ "$(grep -c '^apt-get install' "$out/stderr")" = 1 ]
check "no sudo: the line names what is missing" grep -q -- " qtbase5-dev" <<< "$line"
check "no sudo: the line leaves out what is there" bash -c '! grep -q -- " cmake\b" <<< "$1"' _ "$line"
check "no sudo: the line is exact" stderr_has_line "$line"

# Everything there: nothing to do, whoever runs it.
run_setup "" 1000 no "$(bash -c 'source <(sed -n "/^run_packages=(/,/^)/p" "$1"); echo "${run_packages[*]}"' _ "$setup")"
check "all there: exit 0" status_is 0
check "all there: nothing run" calls_are ""

# With sudo, or as root: apt-get runs for the missing packages of the chosen set.
# option (- for none), uid, sudo there, a package installed, one left out (- for none)
while read -r option uid with_sudo present absent; do
  [ "$option" != - ] || option=""
  prefix=""
  [ "$uid" = 0 ] || prefix="sudo "
  run_setup "$option" "$uid" "$with_sudo" ""
  check "$option as $uid: exit 0" status_is 0
  check "$option as $uid: updates first" [ "$(head -n 1 "$out/calls")" = "${prefix}apt-get update" ]
  check "$option as $uid: installs $present" installs "$present"
  [ "$absent" = - ] || check "$option as $uid: leaves out $absent" bash -c '! grep -q "\b$1\b" "$2"' _ "$absent" "$out/calls"
done <<'CASES'
-        1000 yes qtbase5-dev        libgtest-dev
-        0    no  qtbase5-dev        libespeak-ng-dev
--local  0    no  libespeak-ng-dev   libgtest-dev
--tests  0    no  libgtest-dev       -
--tests  0    no  desktop-file-utils -
CASES

run_setup --bogus 0 no ""
check "unknown option: exit 2" status_is 2
check "unknown option: nothing run" calls_are ""

exit $((failures > 0))
