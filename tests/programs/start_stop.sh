#!/usr/bin/env bash
# The program starts, keeps running, and quits in order (status 0) when asked to stop.
# As root it runs as "nobody": the program warns root users in a dialog that waits.
set -u
prog=$1
tmp=$(mktemp -d)
chmod 755 "$tmp"
trap 'rm -rf "$tmp"' EXIT
run=()
if [ "$(id -u)" -eq 0 ]; then
  # The build tree may be closed to other users: nobody runs a copy, with the resources.
  cp "$prog" "$tmp/kelpwire-program"
  cp -r "$(dirname "$0")/../../resources" "$tmp/resources"
  prog=$tmp/kelpwire-program
  export KELPWIRE_RESOURCES=$tmp/resources
  chown -R nobody "$tmp"
  chmod 700 "$tmp"
  run=(runuser -u nobody --)
fi
"${run[@]}" env KELPWIRE_RESOURCES="${KELPWIRE_RESOURCES:-}" HOME="$tmp" XDG_CONFIG_HOME="$tmp/config" XDG_STATE_HOME="$tmp/state" XDG_RUNTIME_DIR="$tmp" \
  QT_QPA_PLATFORM=offscreen "$prog" </dev/null &
pid=$!
sleep 2
if ! kill -0 "$pid" 2>/dev/null; then
  wait "$pid"
  echo "the program ended by itself with status $?" >&2
  exit 1
fi
# Under runuser the program is its child: that is the one asked to stop.
if [ ${#run[@]} -gt 0 ]; then pkill -TERM -P "$pid"; else kill -TERM "$pid"; fi
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not stop" >&2
  pkill -KILL -P "$pid" 2>/dev/null || true
  kill -KILL "$pid"
  exit 1
fi
wait "$pid"
status=$?
echo "exit status $status"
exit $status
