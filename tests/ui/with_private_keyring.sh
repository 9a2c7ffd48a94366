#!/usr/bin/env bash
# Runs a test in a D-Bus session of its own, with a fresh and unlocked gnome-keyring behind the
# Secret Service, so that no test reaches the user's own keyring. Where the tools are missing or
# the keyring does not start, the test still runs and is told why, and skips.
set -u
if ! command -v dbus-run-session >/dev/null || ! command -v gnome-keyring-daemon >/dev/null; then
  TALVENIR_KEYRING_SKIP="dbus-run-session or gnome-keyring-daemon is not installed" exec "$@"
fi
exec dbus-run-session -- bash -c '
  # The keyring files go to a folder of this run.
  HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
  export HOME XDG_RUNTIME_DIR
  if printf talvenir | gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1; then
    export TALVENIR_PRIVATE_KEYRING=1
  else
    export TALVENIR_KEYRING_SKIP="gnome-keyring-daemon did not start"
  fi
  "$@"
  status=$?
  rm -rf "$HOME" "$XDG_RUNTIME_DIR"
  exit "$status"' bash "$@"
