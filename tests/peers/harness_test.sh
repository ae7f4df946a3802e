#!/bin/bash
# What peers.sh must never do on a machine that others use, tried against the script itself
# with a scratch directory and ports of its own (no running peers needed):
#   - a start whose ports are taken stops before anything is made or changed;
#   - stop ends what its start launched, and the sessions below it, and nothing else.
# Needs root (exits 77, which CTest shows as skipped, otherwise). Runs in a PID namespace of
# its own where it can, so that a harness that killed too much could reach nothing outside.
set -Eeuo pipefail
trap 'echo "harness test: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
export LC_ALL=C

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SKIP=77
if [ "$(id -u)" != 0 ]; then echo "skipped: needs root"; exit $SKIP; fi
if [ "${KW_SKIP_PEERS:-0}" = 1 ]; then echo "skipped: KW_SKIP_PEERS=1"; exit $SKIP; fi
if [ -z "${KW_HARNESS_TEST_ISOLATED:-}" ]; then
  export KW_HARNESS_TEST_ISOLATED=yes
  if unshare --pid --fork --mount-proc true 2>/dev/null; then
    exec unshare --pid --fork --mount-proc bash "$0" "$@"
  fi
  echo "note: no PID namespace here; running among the machine's processes"
fi
# Whatever the caller's environment says, the script under test gets only what each case sets.
unset KW_PEERS_DIR KW_PEER_REXEC_PORT KW_PEER_REXEC_STD_PORT KW_PEER_SSH_PORT KW_PEER_SOCKS4_PORT \
  KW_PEER_SOCKS4A_PORT KW_PEERS_SKIP_STATUS

FAILED=0
check() {  # WHAT CONDITION...
  local what=$1; shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what"; FAILED=1; fi
}

STARTED=()   # every process this test starts, ended by pid at exit
TMPS=()
cleanup() {
  local pid
  for pid in "${STARTED[@]}"; do kill -KILL "$pid" 2>/dev/null || true; done
  rm -rf "${TMPS[@]}"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'; }

alive() {  # PID: running and not a zombie
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null) || return 1
  [[ $state != Z* ]]
}

wait_gone() {  # PID: bounded wait
  local i
  for ((i = 0; i < 50; i++)); do alive "$1" || return 0; sleep 0.1; done
  return 1
}

# ---- a start whose ports are taken

homes_state() {
  local u home
  for u in kwtest kwbusybox; do
    home=$(getent passwd "$u" | cut -d: -f6) || continue
    stat -c '%n %i' "$home/testdir" "$home/upload" 2>/dev/null || true
    sha256sum "$home/.ssh/authorized_keys" 2>/dev/null || true
  done
}

taken_ports_touch_nothing() {
  local listener port dir out rc before after
  port=$(free_port)
  python3 -c 'import socket, sys, time
s = socket.socket(); s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(); time.sleep(120)' "$port" &
  listener=$!
  disown
  STARTED+=("$listener")
  for ((rc = 0; rc < 50; rc++)); do [ -z "$(ss -Hltn "sport = :$port")" ] || break; sleep 0.1; done
  dir=$(mktemp -u /tmp/kw-harness-test.XXXXXX)
  TMPS+=("$dir")
  # what setup would change first, where the test users exist (a rebuilt tree is a new inode)
  before=$(homes_state)
  rc=0
  out=$(KW_PEERS_DIR=$dir KW_PEER_SSH_PORT=$port KW_PEER_REXEC_PORT=$(free_port) KW_PEER_REXEC_STD_PORT='' \
        KW_PEER_SOCKS4_PORT=$(free_port) KW_PEER_SOCKS4A_PORT=$(free_port) \
        timeout 60 bash "$HERE/peers.sh" setup start 2>&1) || rc=$?
  after=$(homes_state)
  check "taken port: setup start fails" [ "$rc" = 1 ]
  check "taken port: the message names the port and its variable" \
    grep -q "port $port (KW_PEER_SSH_PORT) is taken" <<< "$out"
  check "taken port: no scratch directory was made" [ ! -e "$dir" ]
  check "taken port: the test users' homes and keys are untouched" [ "$before" = "$after" ]
  [ "$rc" = 1 ] || printf '%s\n' "$out"
  kill "$listener"
}

# ---- stop

stop_ends_only_its_own() {
  local dir fate name pid i
  dir=$(mktemp -d /tmp/kw-harness-test.XXXXXX)
  TMPS+=("$dir")
  chmod 755 "$dir"
  mkdir -p "$dir/pids" "$dir/run"
  printf 'REXEC_PORT=%s\nREXEC_STD_PORT=\nSSH_PORT=%s\nSOCKS4_PORT=%s\nSOCKS4A_PORT=%s\n' \
    "$(free_port)" "$(free_port)" "$(free_port)" "$(free_port)" > "$dir/run/ports"

  # A peer as start launches one: leader of its own session, with a login below it that sits
  # in a session of its own (as sshd and in.rexecd make them).
  setsid bash -c 'echo $$ > "$0"; setsid sleep 1001 & echo $! > "$0.login"; exec sleep 1000' "$dir/pids/sshd" &
  STARTED+=($!)
  disown
  for ((i = 0; i < 50; i++)); do [ -s "$dir/pids/sshd.login" ] || { sleep 0.1; continue; }; break; done
  local leader login
  leader=$(cat "$dir/pids/sshd") login=$(cat "$dir/pids/sshd.login")
  rm -f "$dir/pids/sshd.login"
  STARTED+=("$leader" "$login")

  # Not started by this directory's start: a session of a test user (or of nobody, where the
  # test users are missing), a session of root, and a process whose number a stale pid file
  # names but which leads no session.
  local user=kwtest
  id "$user" >/dev/null 2>&1 || user=nobody
  setsid runuser -u "$user" -- sleep 1002 &
  STARTED+=($!)
  setsid sleep 1003 &
  local other=$!
  STARTED+=("$other")
  sleep 1004 &
  local stale=$!
  STARTED+=("$stale")
  disown -a  # their ends at clean-up are not news
  echo "$stale" > "$dir/pids/danted"
  sleep 0.5
  local users_sleep
  users_sleep=$(ps -e -o pid=,user=,args= | awk -v u="$user" '$2 == u && $3 == "sleep" && $4 == "1002" { print $1 }')
  STARTED+=("$users_sleep")

  local rc=0
  KW_PEERS_DIR=$dir timeout 120 bash "$HERE/peers.sh" stop || rc=$?
  check "stop: succeeds" [ "$rc" = 0 ]

  # name pid expected
  local cases=(
    "peer-leader $leader ends"
    "login-below-the-peer $login ends"
    "session-of-$user $users_sleep stays"
    "session-of-root $other stays"
    "stale-pid-file $stale stays"
  )
  for fate in "${cases[@]}"; do
    read -r name pid fate <<< "$fate"
    if [ "$fate" = ends ]; then check "stop: $name ends" wait_gone "$pid"
    else check "stop: $name stays" alive "$pid"; fi
  done
  check "stop: the pid files are gone" [ -z "$(ls -A "$dir/pids")" ]
}

taken_ports_touch_nothing
stop_ends_only_its_own
[ "$FAILED" = 0 ] || { echo "harness test: failures above"; exit 1; }
echo "harness test: all ok"
