#!/usr/bin/env bash
# Runs a test program against a real secret store: a private D-Bus session with GNOME Keyring's
# Secret Service, its keyring in a fresh temporary home. Exit code 77 (skipped) only when the
# session or the daemon cannot be started, with the reason on standard output.
set -u

if [ "${1:-}" != "--inside" ]; then
  for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
  dbus-run-session -- bash "$0" --inside "$@"
  rc=$?
  # dbus-run-session reports its own failure to start as 127 or 1 before running anything.
  exit $rc
fi
shift

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

# A login keyring, created and unlocked with a throw-away password; the Secret Service then
# answers without asking anyone.
if ! printf 'quorvel-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1; then
  echo "SKIP: gnome-keyring-daemon could not be started in the private session"
  exit 77
fi
export QUORVEL_KEYRING_SESSION=1
"$@"
