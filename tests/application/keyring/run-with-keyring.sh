#!/usr/bin/env bash
# Runs a test program against a real secret store: a private D-Bus session with GNOME Keyring's
# Secret Service, its keyring in a fresh temporary home. With --without-store first, the session
# has no secret store at all (nothing is started on demand in it either); with --store-fails, the
# session would start a Secret Service on demand, but it fails to start. Exit code 77 (skipped)
# only when the session or the daemon cannot be started, with the reason on standard output.
set -u

store=1
if [ "${1:-}" = "--without-store" ]; then
  store=0
  shift
elif [ "${1:-}" = "--store-fails" ]; then
  store=fails
  shift
fi
if [ "${1:-}" != "--inside" ]; then
  for tool in dbus-run-session gnome-keyring-daemon; do
    if ! command -v "$tool" >/dev/null; then
      echo "SKIP: $tool is not installed (scripts/install-deps.sh installs it)"
      exit 77
    fi
  done
  home=$(mktemp -d)
  trap 'rm -rf "$home"' EXIT
  # The session bus listens in the temporary home too, so that nothing of it lands in /tmp.
  services=
  if [ "$store" = fails ]; then
    mkdir "$home/services"
    printf '[D-BUS Service]\nName=org.freedesktop.secrets\nExec=/bin/false\n' \
      >"$home/services/org.freedesktop.secrets.service"
    services="<servicedir>$home/services</servicedir>"
  fi
  cat >"$home/session.conf" <<EOF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$home</listen>
  <auth>EXTERNAL</auth>
  $services
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
EOF
  QUORVEL_KEYRING_STORE=$store dbus-run-session --config-file="$home/session.conf" -- bash "$0" --inside "$home" "$@"
  rc=$?
  # dbus-run-session reports its own failure to start as 127 or 1 before running anything.
  exit $rc
fi
home=$2
shift 2

export HOME="$home" XDG_DATA_HOME="$home/data" XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR="$home/run"
mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"

if [ "${QUORVEL_KEYRING_STORE:-1}" = 0 ]; then
  export QUORVEL_KEYRING_SESSION=none
  exec "$@"
fi
if [ "${QUORVEL_KEYRING_STORE:-1}" = fails ]; then
  export QUORVEL_KEYRING_SESSION=fails
  exec "$@"
fi
# A login keyring, created and unlocked with a throw-away password; the Secret Service then
# answers without asking anyone.
if ! printf 'quorvel-test' | gnome-keyring-daemon --daemonize --unlock --components=secrets >/dev/null 2>&1; then
  echo "SKIP: gnome-keyring-daemon could not be started in the private session"
  exit 77
fi
export QUORVEL_KEYRING_SESSION=1
"$@"
