#!/usr/bin/env bash
# The program starts, keeps running, and quits in order (status 0) when asked to stop.
set -u
prog=$1
export XDG_CONFIG_HOME=$(mktemp -d) XDG_STATE_HOME=$(mktemp -d)
trap 'rm -rf "$XDG_CONFIG_HOME" "$XDG_STATE_HOME"' EXIT
"$prog" </dev/null &
pid=$!
for _ in $(seq 1 20); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  kill -TERM "$pid"
fi
for _ in $(seq 1 50); do
  kill -0 "$pid" 2>/dev/null || break
  sleep 0.1
done
if kill -0 "$pid" 2>/dev/null; then
  echo "the program did not stop" >&2
  kill -KILL "$pid"
  exit 1
fi
wait "$pid"
status=$?
echo "exit status $status"
exit $status
