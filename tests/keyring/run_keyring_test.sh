#!/usr/bin/env bash
# run_keyring_test.sh keyring|none TEST-PROGRAM
# Runs the keyring tests in a D-Bus session of their own with a temporary HOME: "keyring"
# with an unlocked gnome-keyring serving the Secret Service, "none" with no keyring at all.
set -euo pipefail
mode=$1
program=$2
for tool in dbus-run-session gnome-keyring-daemon dbus-send; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is missing (install dbus and gnome-keyring, see scripts/lib.sh)"
    exit 77
  fi
done
home=$(mktemp -d /tmp/kwkeyring.XXXXXX)
trap 'rm -rf "$home"' EXIT
mkdir -m 700 "$home/run"
export HOME=$home XDG_RUNTIME_DIR=$home/run XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config
export KW_KEYRING_MODE=$mode

# Without a keyring the bus must not start one on demand either.
config=()
[ "$mode" = none ] && config=(--config-file="$(dirname "$0")/no-services.conf")

# shellcheck disable=SC2016
exec timeout 100 dbus-run-session "${config[@]}" -- bash -c '
set -u
gk=
if [ "$KW_KEYRING_MODE" = keyring ]; then
  # The password on standard input makes the login keyring and unlocks it.
  printf "kwtest" | gnome-keyring-daemon --foreground --unlock --components=secrets >"$HOME/keyring.log" 2>&1 &
  gk=$!
  for _ in $(seq 100); do
    if dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
         org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q "boolean true"; then
      break
    fi
    sleep 0.1
  done
  # The tests may pause the daemon (SIGSTOP/SIGCONT) to see a keyring that is slow to answer.
  export KW_KEYRING_DAEMON_PID=$gk
  filter="-NoSecretService.*"
else
  filter="NoSecretService.*"
fi
status=0
"$0" --gtest_filter="$filter" || status=$?
if [ -n "$gk" ]; then kill "$gk" 2>/dev/null; wait "$gk" 2>/dev/null; fi
if [ "$KW_KEYRING_MODE" = keyring ] && [ $status -ne 0 ]; then cat "$HOME/keyring.log" >&2; fi
exit $status
' "$program"
