#!/bin/bash
# Real servers on loopback for the shell-transport tests (rexec, ssh, SOCKS 4/4A).
#
#   peers.sh install setup start check stop [ftp|tls|shell]   (run in the order given; ftp, tls
#                                                 or shell alone: only that part of the peers)
#   peers.sh env                                  KW_PEER_...=value lines for the tests
#   peers.sh tree [USER...]                       make ~/testdir what it should be
#
# Scratch directory: $KW_PEERS_DIR (default /tmp/kelpwire-peers). Ports: KW_PEER_REXEC_PORT,
# KW_PEER_REXEC_STD_PORT (empty: none), KW_PEER_SSH_PORT, KW_PEER_SOCKS4_PORT and
# KW_PEER_SOCKS4A_PORT, so that a second set can run beside the first. Needs root; when not
# root, or with KW_SKIP_PEERS=1, every subcommand says it skips and exits 0 (or
# $KW_PEERS_SKIP_STATUS, which CTest sets so the run shows up as skipped).
set -Eeuo pipefail
# set -e alone would leave a failed step without a word
trap 'echo "peers: failed (status $?) at line $LINENO: $BASH_COMMAND" >&2' ERR
shopt -s lastpipe          # check counts the probe lines in this shell
export LC_ALL=C

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
P=${KW_PEERS_DIR:-/tmp/kelpwire-peers}
PY=python3
# Which halves of the peers the subcommands act on: the shell transports, the FTP servers.
WANT_SHELL=yes WANT_FTP=yes WANT_TLS=yes

# What start listens on; stop, check and env use what the running set recorded at its start.
REXEC_PORT=${KW_PEER_REXEC_PORT:-5120}
REXEC_STD_PORT=${KW_PEER_REXEC_STD_PORT-512}   # only when nothing else holds it
SSH_PORT=${KW_PEER_SSH_PORT:-2222}
SOCKS4_PORT=${KW_PEER_SOCKS4_PORT:-1080}       # danted: SOCKS 4 CONNECT and BIND, no 4A
SOCKS4A_PORT=${KW_PEER_SOCKS4A_PORT:-1082}     # ssh -D: SOCKS 4 and 4A CONNECT, no BIND
PASSWORD=kwpass123

# user:login shell. kwbusybox gets a wrapper shell (written by setup_busybox) so that every
# command in its sessions resolves to a busybox applet first.
BB_ROOT=/usr/local/lib/kelpwire-peers/busybox
USERS="kwtest:/bin/bash kwdash:/bin/dash kwksh93:/bin/ksh93 kwmksh:/bin/mksh kwzsh:/bin/zsh
 kwbusybox:$BB_ROOT/login-sh"
user_names() { local u; for u in $USERS; do printf '%s ' "${u%%:*}"; done; }

# mtime of testdir/old.txt, in UTC so that listings are predictable whatever the TZ
OLD_MTIME='2020-01-15 10:20:30 UTC'

PKGS="openbsd-inetd rsh-server openssh-server openssh-client dante-server bash dash ksh93u+m mksh
 zsh busybox sharutils ncompress gzip coreutils python3 iproute2 procps util-linux passwd"

say() { printf 'peers: %s\n' "$*"; }
die() { printf 'peers: %s\n' "$*" >&2; exit 1; }

skip_reason() {
  if [ "${KW_SKIP_PEERS:-0}" = 1 ]; then echo "KW_SKIP_PEERS=1"; return 0; fi
  if [ "$(id -u)" != 0 ]; then echo "not running as root"; return 0; fi
  return 1
}

# ---------------------------------------------------------------------------------------- install

ensure_policy_rc() {
  # Package scripts must not start the system-wide inetd, sshd or danted: those would listen on
  # every interface. An existing policy is the machine owner's; leave it alone.
  [ -e /usr/sbin/policy-rc.d ] && return 0
  printf '#!/bin/sh\n# written by kelpwire tests/peers: no daemon starts from package scripts\nexit 101\n' \
    > /usr/sbin/policy-rc.d
  chmod 755 /usr/sbin/policy-rc.d
}

shell_install() {
  local p missing=""
  for p in $PKGS; do
    [ "$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null)" = "install ok installed" ] || missing+=" $p"
  done
  [ -n "$missing" ] || return 0
  ensure_policy_rc
  mkdir -p "$P/logs"
  say "installing:$missing"
  # another install may hold the dpkg lock for a while (the build installs its own packages)
  local lock=(-o DPkg::Lock::Timeout=300)
  local apt=(env DEBIAN_FRONTEND=noninteractive apt-get "${lock[@]}" install -y -q --no-install-recommends
             -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold)
  # shellcheck disable=SC2086
  if ! "${apt[@]}" $missing > "$P/logs/apt.log" 2>&1; then
    # stale or missing package lists on a fresh machine
    apt-get "${lock[@]}" update -q >> "$P/logs/apt.log" 2>&1 || true
    # shellcheck disable=SC2086
    "${apt[@]}" $missing >> "$P/logs/apt.log" 2>&1 || { tail -n 30 "$P/logs/apt.log" >&2; die "apt-get install failed (log: $P/logs/apt.log)"; }
  fi
}

# ---------------------------------------------------------------------------------------- setup

render() {  # TEMPLATE: print it with the placeholders filled in
  sed -e "s#@PEERS@#$P#g" -e "s#@REXEC_PORT@#$REXEC_PORT#g" -e "s#@REXEC_STD_PORT@#$REXEC_STD_PORT#g" \
      -e "s#@SSH_PORT@#$SSH_PORT#g" -e "s#@SOCKS4_PORT@#$SOCKS4_PORT#g" -e "s#@USERS@#$(user_names)#g" \
      "$HERE/$1"
}

# Everything setup and tree change is shared by every set of peers on this machine and read by
# tests running at the same time: each step compares first and changes only what is not right.

write_if_changed() {  # PATH MODE OWNER GROUP: the text on stdin, put in place only when it differs
  local path=$1 mode=$2 owner=$3 group=$4 new
  mkdir -p "$P/tmp"
  new=$(mktemp "$P/tmp/new.XXXXXX")
  cat > "$new"
  chmod "$mode" "$new"; chown "$owner:$group" "$new"
  if [ -f "$path" ] && [ ! -L "$path" ] && cmp -s "$new" "$path" &&
     [ "$(stat -c '%a %U %G' "$path")" = "$(stat -c '%a %U %G' "$new")" ]; then
    rm -f "$new"
    return 0
  fi
  # moved in whole, so that nobody reads half of it
  local next
  next=$(mktemp "${path%/*}/.kw-new.XXXXXX")
  cat "$new" > "$next"
  chmod "$mode" "$next"; chown "$owner:$group" "$next"
  mv -f "$next" "$path"
  rm -f "$new"
  say "wrote $path"
}

setup_busybox() {
  # Every applet busybox has, first on PATH, so that ls, cat, uuencode, tar ... are busybox's
  # in all of kwbusybox's sessions, and the rest still resolves to the normal system.
  mkdir -p "$BB_ROOT/bin"
  local a f
  local -A applet=()
  for a in $(busybox --list); do
    applet[$a]=1
    [ "$(readlink "$BB_ROOT/bin/$a" 2>/dev/null)" = /bin/busybox ] || ln -sfn /bin/busybox "$BB_ROOT/bin/$a"
  done
  for f in "$BB_ROOT"/bin/*; do
    if [ -z "${applet[${f##*/}]:-}" ]; then rm -f "$f"; fi
  done
  # A shebang script loses argv[0], so "no arguments" is what marks an interactive login here.
  write_if_changed "$BB_ROOT/login-sh" 755 root root <<EOF
#!/bin/busybox sh
# Login shell of the busybox test user: rexec and ssh run it as "login-sh -c command".
PATH=$BB_ROOT/bin:/usr/local/bin:/usr/bin:/bin
export PATH
[ \$# -gt 0 ] || set -- -l
exec /bin/busybox sh "\$@"
EOF
  # FTP servers (and chsh) insist on a shell listed there
  add-shell "$BB_ROOT/login-sh"
}

check_busybox_user() {  # the point of that user: its commands are busybox's, not GNU's
  local ls
  if su kwbusybox -c 'ls --version' >/dev/null 2>&1; then die "setup: ls --version works for kwbusybox: GNU ls comes first on its PATH"; fi
  ls=$(su kwbusybox -c 'readlink -f "$(command -v ls)"')
  [ "$ls" = "$(readlink -f /bin/busybox)" ] || die "setup: ls of kwbusybox is '$ls', not busybox"
}

has_password() {  # USER: whether $PASSWORD is already that user's password
  local hash
  hash=$(getent shadow "$1" | cut -d: -f2)
  [[ $hash == \$* ]] || return 1
  [ "$(perl -e 'print crypt($ARGV[0], $ARGV[1])' "$PASSWORD" "$hash")" = "$hash" ]
}

setup_users() {
  local u name shell
  for u in $USERS; do
    name=${u%%:*} shell=${u#*:}
    if ! id "$name" >/dev/null 2>&1; then
      useradd -m -s "$shell" "$name"
    elif [ "$(getent passwd "$name" | cut -d: -f7)" != "$shell" ]; then
      usermod -s "$shell" "$name"
    fi
    has_password "$name" || echo "$name:$PASSWORD" | chpasswd
  done
  # busybox's login shell reads /etc/profile, which resets PATH; put the applets back in front
  printf 'PATH=%s/bin:/usr/local/bin:/usr/bin:/bin\nexport PATH\n' "$BB_ROOT" |
    write_if_changed "$(home_of kwbusybox)/.profile" 644 kwbusybox "$(id -gn kwbusybox)"
}

home_of() { getent passwd "$1" | cut -d: -f6; }

# The listing tree: names a client must quote, escape or decode correctly, and every file type.
make_tree() {  # DIR OWNER GROUP
  local t=$1
  mkdir -p "$t/subdir"
  printf 'plain\n'            > "$t/plain.txt"
  printf 'space\n'            > "$t/file with space.txt"
  printf 'single quote\n'     > "$t/it's.txt"
  printf 'double quote\n'     > "$t/say \"hi\".txt"
  printf 'newline\n'          > "$t/new"$'\n'"line.txt"
  printf 'dash\n'             > "$t/-rf"
  printf 'tilde\n'            > "$t/~tilde.txt"
  printf 'hash\n'             > "$t/#hash.txt"
  printf 'backslash\n'        > "$t/back\\slash.txt"
  printf 'dollar\n'           > "$t/\$(id).txt"
  printf 'utf-8\n'            > "$t/"$'gr\xc3\xbc\xc3\x9fe.txt'      # grüße.txt
  printf 'latin-1\n'          > "$t/"$'caf\xe9.txt'                  # café.txt, not UTF-8
  printf 'inner\n'            > "$t/subdir/inner.txt"
  : > "$t/empty.txt"
  # the same bytes in every home, for every set of peers and every run
  $PY -c 'import random, sys; sys.stdout.buffer.write(random.Random(20200115).randbytes(100000))' > "$t/random.bin"
  printf 'old\n'              > "$t/old.txt"
  touch -h -d "$OLD_MTIME" "$t/old.txt"
  ln -s plain.txt "$t/link-to-file"
  ln -s subdir "$t/link-to-dir"
  ln -s no-such-file "$t/dangling"
  mkfifo "$t/fifo"
  # same numbers as /dev/null; a container without CAP_MKNOD refuses it
  mknod "$t/chardev" c 1 3 2>/dev/null || say "warning: the tree has no character device (mknod refused)"
  chmod 755 "$t" "$t/subdir"
  chown -hR "$2:$3" "$t"
}

tree_manifest() {  # DIR: names, types, modes, owners, devices, link targets and contents
  ( cd "$1" || exit 1
    find . -print0 | sort -z | while IFS= read -r -d '' f; do
      printf '%s\0%s\0' "$f" "$(stat -c '%F %a %U %G %t,%T' -- "$f")"
      if [ -L "$f" ]; then printf 'link %s\0' "$(readlink -- "$f")"
      elif [ -f "$f" ]; then printf 'data %s\0' "$(sha256sum < "$f")"; fi
    done
    printf 'old.txt %s\0' "$(stat -c %Y old.txt 2>/dev/null || true)" )
}

# Makes ~/testdir what it should be, replacing it only when it is not, and makes sure ~/upload
# is a directory of the user; what tests left in there stays (others may be working in it).
do_tree() {
  [ $# -gt 0 ] || set -- $(user_names)
  local u h g t stage new old
  for u in "$@"; do
    [[ " $(user_names)" == *" $u "* ]] || die "tree: '$u' is not a test user ($(user_names))"
    id "$u" >/dev/null 2>&1 || die "tree: no such user '$u' (run setup first)"
    h=$(home_of "$u") g=$(id -gn "$u") t=$h/testdir
    mkdir -p "$P/tmp"
    stage=$(mktemp -d "$P/tmp/tree.XXXXXX")
    make_tree "$stage/testdir" "$u" "$g"
    if [ -d "$t" ] && [ ! -L "$t" ] && cmp -s <(tree_manifest "$stage/testdir") <(tree_manifest "$t"); then
      say "tree of $u is right"
    else
      # Built beside the old one and swapped in, so that readers see one or the other.
      new=$(mktemp -d "$h/.testdir-new.XXXXXX")
      cp -a "$stage/testdir/." "$new"
      chmod 755 "$new"; chown "$u:$g" "$new"
      old=""
      if [ -e "$t" ] || [ -L "$t" ]; then old=$(mktemp -u "$h/.testdir-old.XXXXXX"); mv -T "$t" "$old"; fi
      mv -T "$new" "$t"
      [ -z "$old" ] || rm -rf "$old"
      say "rebuilt the tree of $u"
    fi
    rm -rf "$stage"
    if [ -L "$h/upload" ] || { [ -e "$h/upload" ] && [ ! -d "$h/upload" ]; }; then rm -f "$h/upload"; fi
    [ -d "$h/upload" ] || install -d -m 755 -o "$u" -g "$g" "$h/upload"
    [ "$(stat -c '%U %G' "$h/upload")" = "$u $g" ] || chown "$u:$g" "$h/upload"
  done
}

setup_ssh() {
  local k=$P/ssh u h g a key
  mkdir -p "$k"; chmod 700 "$k"
  [ -s "$k/ssh_host_ed25519_key" ] || ssh-keygen -q -t ed25519 -N '' -C kelpwire-peers-host -f "$k/ssh_host_ed25519_key"
  [ -s "$k/client_key" ] || ssh-keygen -q -t ed25519 -N '' -C kelpwire-peers-client -f "$k/client_key"
  key=$(cut -d' ' -f1,2 "$k/client_key.pub")
  # The key is added, never put in place of the others: another set of peers logs in with its own.
  for u in $(user_names); do
    h=$(home_of "$u") g=$(id -gn "$u") a=$h/.ssh/authorized_keys
    if [ -L "$h/.ssh" ] || [ "$(stat -c '%F %a %U %G' "$h/.ssh" 2>/dev/null)" != "directory 700 $u $g" ]; then
      if [ -L "$h/.ssh" ]; then rm -f "$h/.ssh"; fi
      install -d -m 700 -o "$u" -g "$g" "$h/.ssh"
    fi
    if [ -L "$a" ]; then rm -f "$a"; fi
    if [ -f "$a" ] && awk -v k="$key" '$1 " " $2 == k { found = 1 } END { exit !found }' "$a"; then continue; fi
    { if [ -s "$a" ]; then cat "$a"; fi; cat "$k/client_key.pub"; } | write_if_changed "$a" 600 "$u" "$g"
  done
  # SSH_ASKPASS for password logins without a terminal; KW_PEER_ASKPASS_ANSWER overrides the answer
  printf '#!/bin/sh\nprintf "%%s\\n" "${KW_PEER_ASKPASS_ANSWER:-%s}"\n' "$PASSWORD" > "$P/askpass"
  chmod 755 "$P/askpass"
}

shell_setup() {
  mkdir -p "$P"/{logs,pids,run,etc,tmp}
  chmod 755 "$P"
  setup_busybox
  setup_users
  check_busybox_user
  do_tree
  setup_ssh
  # the configs are written by start, which knows the ports
}

# ---------------------------------------------------------------------------------------- ports

# (No "| grep -q" on these: with pipefail, an early exit of grep can fail the pipeline.)
listening() { [ -n "$(ss -Hltn "sport = :$1")" ]; }

port_owner() { ss -Hltnp "sport = :$1"; }

START_REXEC_PORT=$REXEC_PORT START_REXEC_STD_PORT=$REXEC_STD_PORT START_SSH_PORT=$SSH_PORT
START_SOCKS4_PORT=$SOCKS4_PORT START_SOCKS4A_PORT=$SOCKS4A_PORT

use_start_ports() {
  REXEC_PORT=$START_REXEC_PORT REXEC_STD_PORT=$START_REXEC_STD_PORT SSH_PORT=$START_SSH_PORT
  SOCKS4_PORT=$START_SOCKS4_PORT SOCKS4A_PORT=$START_SOCKS4A_PORT
}

# What the running set listens on, as its start recorded it (the ports start would use when
# nothing runs). The rexec port 512 is recorded only when it was taken.
use_running_ports() {
  local f=$P/run/ports key value
  use_start_ports
  if [ ! -s "$f" ]; then
    # a set started by an older version of this script
    if [ -e "$P/run/rexec-std-port" ]; then REXEC_STD_PORT=$(cat "$P/run/rexec-std-port"); fi
    return 0
  fi
  while IFS='=' read -r key value; do
    [[ $value =~ ^[0-9]*$ ]] || continue
    case $key in
      REXEC_PORT) REXEC_PORT=$value;;
      REXEC_STD_PORT) REXEC_STD_PORT=$value;;
      SSH_PORT) SSH_PORT=$value;;
      SOCKS4_PORT) SOCKS4_PORT=$value;;
      SOCKS4A_PORT) SOCKS4A_PORT=$value;;
    esac
  done < "$f"
}

record_ports() {  # STD_PORT_TAKEN (empty when port 512 was left alone)
  printf 'REXEC_PORT=%s\nREXEC_STD_PORT=%s\nSSH_PORT=%s\nSOCKS4_PORT=%s\nSOCKS4A_PORT=%s\n' \
    "$REXEC_PORT" "$1" "$SSH_PORT" "$SOCKS4_PORT" "$SOCKS4A_PORT" > "$P/run/ports"
  REXEC_STD_PORT=$1
}

# The variable that sets each port, for messages.
port_variable() {
  case $1 in
    "$START_REXEC_PORT") echo KW_PEER_REXEC_PORT;;
    "$START_SSH_PORT") echo KW_PEER_SSH_PORT;;
    "$START_SOCKS4_PORT") echo KW_PEER_SOCKS4_PORT;;
    "$START_SOCKS4A_PORT") echo KW_PEER_SOCKS4A_PORT;;
    "$VSFTPD_PORT") echo KW_PEER_VSFTPD_PORT;;
    "$PROFTPD_PORT") echo KW_PEER_PROFTPD_PORT;;
    "$PUREFTPD_PORT") echo KW_PEER_PUREFTPD_PORT;;
    "$INETUTILS_PORT") echo KW_PEER_INETUTILS_PORT;;
    "$PROXY_PORT") echo KW_PEER_FTP_PROXY_PORT;;
    *) tls_port_variable "$1" | grep . || echo KW_PEER_REXEC_STD_PORT;;
  esac
}

check_port_numbers() {
  local port seen=" "
  for port in $START_REXEC_PORT $START_REXEC_STD_PORT $START_SSH_PORT $START_SOCKS4_PORT $START_SOCKS4A_PORT; do
    if ! [[ $port =~ ^[1-9][0-9]{0,4}$ ]] || [ "$port" -gt 65535 ]; then die "'$port' is not a port number ($(port_variable "$port"))"; fi
    [[ $seen != *" $port "* ]] || die "port $port is given twice (KW_PEER_..._PORT)"
    seen+="$port "
  done
}

# Process ids that listen on the port (ss names them to root only).
port_pids() { ss -Hltnp "sport = :$1" | { grep -o 'pid=[0-9]*' || true; } | cut -d= -f2 | sort -u; }

wanted_ports() {
  [ -z "$WANT_SHELL" ] || echo $START_REXEC_PORT $START_SSH_PORT $START_SOCKS4_PORT $START_SOCKS4A_PORT
  [ -z "$WANT_FTP" ] || ftp_ports
  [ -z "$WANT_TLS" ] || tls_ports
}

# The ports start needs that something other than this directory's own peers holds; a set
# that start is about to restart is no obstacle.
foreign_ports() {
  local name pid port ours=" " foreign taken=""
  for name in $STOP_ORDER $FTP_STOP_ORDER $TLS_STOP_ORDER; do if pid=$(pid_of "$name"); then ours+="$pid "; fi; done
  for port in $(wanted_ports); do
    listening "$port" || continue
    foreign=yes
    for pid in $(port_pids "$port"); do
      if [[ $ours == *" $(ps -o pgid= -p "$pid" 2>/dev/null | tr -d ' ') "* ]]; then foreign=""; else foreign=yes; break; fi
    done
    [ -z "$foreign" ] || taken+=" $port"
  done
  echo "$taken"
}

# Before setup or start changes anything: every port start needs must be free (or held by the
# peers of this same directory). Otherwise nothing is touched: no users, homes or keys.
check_ports_free() {
  local port taken
  check_port_numbers
  command -v ss >/dev/null || die "start: ss (iproute2) is missing, so free ports cannot be told; run install first"
  taken=$(foreign_ports)
  [ -n "$taken" ] || return 0
  for port in $taken; do
    printf 'peers: port %s (%s) is taken: %s\n' "$port" "$(port_variable "$port")" "$(port_owner "$port")" >&2
  done
  die "start: ports taken by another program; nothing was changed. Choose free ports with the variables named above, and a KW_PEERS_DIR of its own."
}

# ---------------------------------------------------------------------------------------- start

# Process ids of live (not zombie) members of a process group. Nothing here reaps orphans, so
# zombies stay around and must not count as running.
group_alive() { ps -e -o pgid=,stat= | awk -v g="$1" '$1 == g && $2 !~ /^Z/ { n++ } END { exit !n }'; }

pid_of() {  # NAME -> pid of a process we started that still runs, or nothing
  local f=$P/pids/$1 pid sid
  [ -s "$f" ] || return 1
  pid=$(cat "$f")
  [[ $pid =~ ^[0-9]+$ ]] || return 1
  # Each peer leads its own session; anything else under that number is not ours any more.
  sid=$(ps -o sid= -p "$pid" 2>/dev/null | tr -d ' ') || return 1
  [ "$sid" = "$pid" ] || return 1
  echo "$pid"
}

fail_start() {  # NAME message
  echo "peers: $1: $2" >&2
  if [ -s "$P/logs/$1.out" ]; then echo "--- last lines of $P/logs/$1.out:" >&2; tail -n 20 "$P/logs/$1.out" >&2; fi
  if [ "$1" = danted ] && [ -s "$P/logs/danted.log" ]; then echo "--- $P/logs/danted.log:" >&2; tail -n 20 "$P/logs/danted.log" >&2; fi
  do_stop >&2 || true       # leave nothing half-started
  exit 1
}

wait_port() {  # NAME PORT: bounded wait for the peer to listen on ${LISTEN_ADDR:-127.0.0.1}:PORT
  local name=$1 port=$2 i pid="" addr=${LISTEN_ADDR:-127.0.0.1}
  for ((i = 0; i < 100; i++)); do
    if listening "$port"; then
      local addrs; addrs=$(ss -Hltn "sport = :$port" | awk '{ print $4 }' | sort -u)
      [ "$addrs" = "$addr:$port" ] || fail_start "$name" "listens on $(echo $addrs), not only $addr:$port"
      return 0
    fi
    [ -n "$pid" ] || pid=$(cat "$P/pids/$name" 2>/dev/null || true)
    if [ -n "$pid" ] && ! group_alive "$pid"; then fail_start "$name" "exited before listening on $port"; fi
    sleep 0.1
  done
  fail_start "$name" "not listening on $addr:$port after 10 s"
}

launch() {  # NAME PORT COMMAND...: own session, pid = session = process group
  local name=$1 port=$2; shift 2
  rm -f "$P/pids/$name"
  setsid bash -c 'echo $$ > "$0"; exec "$@"' "$P/pids/$name" "$@" \
    > "$P/logs/$name.out" 2>&1 < /dev/null &
  wait_port "$name" "$port"
}

ssh_opts() {  # client options for the test sshd, independent of root's own ssh set-up
  printf '%s\n' -F /dev/null -p "$SSH_PORT" -o IdentitiesOnly=yes -o IdentityAgent=none \
    -o StrictHostKeyChecking=yes -o UserKnownHostsFile="$P/ssh/known_hosts" \
    -o GlobalKnownHostsFile=/dev/null -o UpdateHostKeys=no -o ConnectTimeout=10 -o LogLevel=ERROR
}

write_configs() {  # STD: "yes" when the rexec port 512 is served too
  local k=$P/ssh
  { printf '[127.0.0.1]:%s ' "$SSH_PORT"; cut -d' ' -f1,2 "$k/ssh_host_ed25519_key.pub"
    printf '[localhost]:%s ' "$SSH_PORT"; cut -d' ' -f1,2 "$k/ssh_host_ed25519_key.pub"; } > "$k/known_hosts"
  render sshd_config.in > "$P/etc/sshd_config"
  render danted.conf.in > "$P/etc/danted.conf"
  if [ "$1" = yes ]; then render inetd.conf.in | sed 's/^@STD@//' > "$P/etc/inetd.conf"
  else render inetd.conf.in | sed '/^@STD@/d' > "$P/etc/inetd.conf"; fi
}

shell_start() {
  [ -s "$P/ssh/client_key" ] || die "start: run setup first"
  shell_stop >/dev/null
  use_start_ports
  local port std=""
  for port in $REXEC_PORT $SSH_PORT $SOCKS4_PORT $SOCKS4A_PORT; do
    if listening "$port"; then die "start: port $port ($(port_variable "$port")) is taken by another program:"$'\n'"$(port_owner "$port")"; fi
  done
  if [ -n "$REXEC_STD_PORT" ] && ! listening "$REXEC_STD_PORT"; then std=yes; fi
  mkdir -p "$P"/{logs,pids,run,etc}
  write_configs "$std"
  record_ports "${std:+$REXEC_STD_PORT}"

  launch inetd $REXEC_PORT /usr/sbin/inetd -i "$P/etc/inetd.conf"
  [ -z "$std" ] || wait_port inetd $REXEC_STD_PORT
  mkdir -p /run/sshd; chmod 755 /run/sshd      # sshd refuses to start without it
  launch sshd $SSH_PORT /usr/sbin/sshd -D -e -f "$P/etc/sshd_config"
  : > "$P/logs/danted.log"   # danted appends; keep only this run's
  launch danted $SOCKS4_PORT danted -f "$P/etc/danted.conf" -N 1 -p "$P/run/danted.pid"
  local opts; mapfile -t opts < <(ssh_opts)
  launch ssh-socks $SOCKS4A_PORT ssh "${opts[@]}" -i "$P/ssh/client_key" -o BatchMode=yes \
    -o ExitOnForwardFailure=yes -o ServerAliveInterval=15 -N -T -D "127.0.0.1:$SOCKS4A_PORT" kwtest@127.0.0.1
  print_env > "$P/peers.env"
  say "running: rexec 127.0.0.1:$REXEC_PORT${std:+ and :$REXEC_STD_PORT}, ssh :$SSH_PORT, socks4 :$SOCKS4_PORT, socks4a :$SOCKS4A_PORT (env: $P/peers.env)"
}

# ---------------------------------------------------------------------------------------- stop

STOP_ORDER="ssh-socks danted sshd inetd"

ports_of() {  # NAME: the ports that peer listens on
  case $1 in
    vsftpd|proftpd|pureftpd|inetd-ftp|ftp-proxy) ftp_port_of "$1";;
    vsftpd-tls|proftpd-tls|pureftpd-tls|vsftpd-implicit|vsftpd-v6) tls_port_of "$1";;
    inetd) echo $REXEC_PORT $REXEC_STD_PORT;;
    sshd) echo $SSH_PORT;;
    danted) echo $SOCKS4_PORT;;
    ssh-socks) echo $SOCKS4A_PORT;;
  esac
}

STOPPED_PORTS=""

stop_one() {  # NAME
  local name=$1 pid i
  if pid=$(pid_of "$name"); then
    # The leader first, so that danted and sshd take their own children down in order; then
    # whatever is left of the group.
    kill -TERM "$pid" 2>/dev/null || true
    for ((i = 0; i < 30; i++)); do group_alive "$pid" || break; sleep 0.1; done
    kill -TERM -- "-$pid" 2>/dev/null || true
    for ((i = 0; i < 20; i++)); do group_alive "$pid" || break; sleep 0.1; done
    if group_alive "$pid"; then
      say "$name (process group $pid) ignored SIGTERM; killing it"
      kill -KILL -- "-$pid" 2>/dev/null || true
    fi
    say "stopped $name"
    STOPPED_PORTS+=" $(ports_of "$name")"
    # openbsd-inetd writes the system's pid file even when it stays in the foreground
    if [ "$name" = inetd ] && [ "$(cat /run/inetd.pid 2>/dev/null)" = "$pid" ]; then rm -f /run/inetd.pid; fi
  fi
  rm -f "$P/pids/$name"
}

start_time() {  # PID: when the process started (clock ticks after boot); fails for a zombie
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }        # after the command name, which may hold anything
  # shellcheck disable=SC2086
  set -- $stat
  [ "$1" != Z ] || return 1
  echo "${20}"
}

# pid:start-time of every live descendant of the given processes. sshd and in.rexecd put each
# session in a session of its own, out of reach of the group signals; as descendants of the
# peers they are still ours. The start time keeps a number the system has since given to
# another process from being signalled.
descendants() {  # PID...
  local pid t
  for pid in $(ps -e -o pid=,ppid= | awk -v roots=" $* " '
      { parent[$1] = $2 }
      END {
        for (p in parent) {
          q = parent[p]
          for (depth = 0; q > 1 && depth < 64; depth++) {
            if (index(roots, " " q " ")) { print p; break }
            q = parent[q]
          }
        }
      }'); do
    if t=$(start_time "$pid"); then echo "$pid:$t"; fi
  done
}

still_running() {  # pid:start-time...: those that still run as the same process
  local entry
  for entry in "$@"; do
    if [ "$(start_time "${entry%%:*}" || true)" = "${entry#*:}" ]; then echo "$entry"; fi
  done
}

end_descendants() {  # pid:start-time...
  local i entry
  # shellcheck disable=SC2046
  set -- $(still_running "$@")
  [ $# -gt 0 ] || return 0
  say "ending $# processes of the peers' sessions"
  for ((i = 0; i < 50; i++)); do
    for entry in "$@"; do
      kill "-$(if [ "$i" -lt 30 ]; then echo TERM; else echo KILL; fi)" "${entry%%:*}" 2>/dev/null || true
    done
    sleep 0.1
    # shellcheck disable=SC2046
    set -- $(still_running "$@")
    [ $# -gt 0 ] || return 0
  done
  say "warning: still running after SIGKILL: $*"
}

# Stops one half of the peers: NAMES is its stop order; a pid file of another name (left by
# an older version of this script) goes with the shell half.
stop_set() {  # NAMES
  local names=$1 name f port i busy pid roots="" sessions
  use_running_ports
  STOPPED_PORTS=""
  for f in "$P"/pids/*; do
    if [ -e "$f" ] && in_set "${f##*/}" "$names" && pid=$(pid_of "${f##*/}"); then roots+=" $pid"; fi
  done
  # shellcheck disable=SC2086
  sessions=$([ -z "$roots" ] || descendants $roots)
  for name in $names; do stop_one "$name"; done
  for f in "$P"/pids/*; do if [ -e "$f" ] && in_set "${f##*/}" "$names"; then stop_one "${f##*/}"; fi; done
  # shellcheck disable=SC2086
  end_descendants $sessions
  rm -f "$P"/run/*.pid
  # Only the ports of what was stopped here: someone else's listener is not ours to wait for.
  for ((i = 0; i < 100; i++)); do
    busy=""
    for port in $STOPPED_PORTS; do if listening "$port"; then busy+=" $port"; fi; done
    [ -n "$busy" ] || break
    sleep 0.1
  done
  if [ -n "$busy" ]; then
    for port in $busy; do port_owner "$port" >&2; done
    die "stop: still listening after 10 s:$busy"
  fi
}

# Whether a pid file's name belongs to the part whose stop order is NAMES; names of no FTP
# part go with the shell half.
in_set() {  # NAME NAMES
  local set
  for set in "$FTP_STOP_ORDER" "$TLS_STOP_ORDER"; do
    if [[ " $set " == *" $1 "* ]]; then [ "$2" = "$set" ]; return; fi
  done
  [ "$2" != "$FTP_STOP_ORDER" ] && [ "$2" != "$TLS_STOP_ORDER" ]
}

shell_stop() {
  stop_set "$STOP_ORDER"
  rm -f "$P/run/ports" "$P/run/rexec-std-port"
}

# ---------------------------------------------------------------------------------------- env

env_line() {  # KEY VALUE, single-quoted when it holds anything unusual
  if [[ $2 =~ ^[A-Za-z0-9_./:@,+=-]*$ ]]; then printf '%s=%s\n' "$1" "$2"
  else printf "%s='%s'\n" "$1" "${2//\'/\'\\\'\'}"; fi
}

print_env() {
  env_line KW_PEERS_DIR "$P"
  env_line KW_PEERS_SCRIPT "$HERE/peers.sh"
  env_line KW_PEER_HOST 127.0.0.1
  env_line KW_PEER_REXEC_PORT $REXEC_PORT
  env_line KW_PEER_REXEC_STD_PORT "$REXEC_STD_PORT"
  env_line KW_PEER_SSH_PORT $SSH_PORT
  env_line KW_PEER_SOCKS4_PORT $SOCKS4_PORT
  env_line KW_PEER_SOCKS4A_PORT $SOCKS4A_PORT
  env_line KW_PEER_SSH_KEY "$P/ssh/client_key"
  env_line KW_PEER_SSH_KNOWN_HOSTS "$P/ssh/known_hosts"
  env_line KW_PEER_ASKPASS "$P/askpass"
  env_line KW_PEER_PASSWORD "$PASSWORD"
  env_line KW_PEER_USERS "$(user_names | sed 's/ $//')"
  env_line KW_PEER_USER_BASH kwtest
  env_line KW_PEER_USER_DASH kwdash
  env_line KW_PEER_USER_KSH93 kwksh93
  env_line KW_PEER_USER_MKSH kwmksh
  env_line KW_PEER_USER_ZSH kwzsh
  env_line KW_PEER_USER_BUSYBOX kwbusybox
  env_line KW_PEER_TESTDIR testdir
  env_line KW_PEER_UPLOADDIR upload
  env_line KW_PEER_OLD_MTIME "$(date -u -d "$OLD_MTIME" +%s)"
}

do_env() {
  use_running_ports
  [ -z "$WANT_SHELL" ] || print_env
  if [ -n "$WANT_FTP" ] && [ -s "$P/ftp.env" ]; then cat "$P/ftp.env"; fi
  if [ -n "$WANT_TLS" ] && [ -s "$P/tls.env" ]; then cat "$P/tls.env"; fi
}

# ---------------------------------------------------------------------------------------- check

CHECK_OK=0 CHECK_FAILED=0
probe_result() {  # reads "ok: ..." / "FAIL: ..." lines
  local line
  while IFS= read -r line; do
    case $line in
      ok:*) CHECK_OK=$((CHECK_OK + 1)); echo "  $line";;
      FAIL:*) CHECK_FAILED=$((CHECK_FAILED + 1)); echo "  $line";;
      *) echo "    $line";;
    esac
  done
}

# The command every probe runs: which shell ran it, as whom, and whose ls answers.
PROBE_CMD='readlink /proc/$$/exe; id -un; readlink -f "$(command -v ls)"; ls --version >/dev/null 2>&1 && echo ls=gnu || echo ls=other'

expect_lines() {  # USER: the PROBE_CMD output expected from that user's session
  local u=$1 shell
  shell=$(getent passwd "$u" | cut -d: -f7)
  case $u in
    kwbusybox) printf '%s\n' /usr/bin/busybox "$u" /usr/bin/busybox ls=other;;
    *) printf '%s\n' "$(readlink -f "$shell")" "$u" "$(readlink -f "$(command -v ls)")" ls=gnu;;
  esac
}

ssh_probe() {  # TAG USER EXPECTED ssh-args...: one session, compared with what it should print
  local tag=$1 u=$2 want=$3 got rc; shift 3
  got=$("$@" 2>&1) && rc=0 || rc=$?
  if [ "$rc" = 0 ] && [ "$got" = "$want" ]; then echo "ok: $tag $u"
  else echo "FAIL: $tag $u (exit $rc)"; printf '%s\n' "$got" | sed -n 1,8p; fi
}

check_ssh() {
  local opts u want
  mapfile -t opts < <(ssh_opts)
  local key=(setsid -w timeout 20 ssh "${opts[@]}" -T -i "$P/ssh/client_key" -o BatchMode=yes
             -o PasswordAuthentication=no)
  local pass=(setsid -w env SSH_ASKPASS="$P/askpass" SSH_ASKPASS_REQUIRE=force timeout 20 ssh "${opts[@]}" -T
              -o PubkeyAuthentication=no -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1)
  for u in $(user_names); do
    want=$(expect_lines "$u")
    ssh_probe "ssh key, command:" "$u" "$want" "${key[@]}" "$u@127.0.0.1" "$PROBE_CMD" < /dev/null
    # no command: the login shell reads the commands from stdin, as a client driving it does
    ssh_probe "ssh key, login shell on stdin:" "$u" "$want" "${key[@]}" "$u@127.0.0.1" <<< "$PROBE_CMD"
    ssh_probe "ssh password, command:" "$u" "$want" "${pass[@]}" "$u@127.0.0.1" "$PROBE_CMD" < /dev/null
  done
  local got rc
  got=$(KW_PEER_ASKPASS_ANSWER=wrong-password "${pass[@]}" kwtest@127.0.0.1 true < /dev/null 2>&1) && rc=0 || rc=$?
  if [ "$rc" = 255 ] && [[ $got == *"Permission denied"* ]]; then echo "ok: ssh wrong password refused"
  else echo "FAIL: ssh wrong password: exit $rc, $got"; fi
}

shell_check() {
  local u args=() port name down=""
  use_running_ports
  for name in $STOP_ORDER; do pid_of "$name" >/dev/null || down+=" $name"; done
  [ "$down" != " $STOP_ORDER" ] || die "check: no peer is running (start them first)"
  [ -z "$down" ] || say "check: not running:$down"
  for u in $(user_names); do args+=("$u=$(expect_lines "$u" | paste -sd '|')"); done
  echo "rexec 127.0.0.1:$REXEC_PORT"
  { timeout 120 $PY "$HERE/rexec_probe.py" --port "$REXEC_PORT" --password "$PASSWORD" --command "$PROBE_CMD" "${args[@]}" \
      || echo "FAIL: rexec probe exited with $?"; } 2>&1 | probe_result
  port=$REXEC_STD_PORT
  if [ -n "$port" ]; then   # the same in.rexecd behind a second listener: one login is enough
    echo "rexec 127.0.0.1:$port"
    { timeout 60 $PY "$HERE/rexec_probe.py" --port "$port" --password "$PASSWORD" --command "$PROBE_CMD" --logins-only "${args[0]}" \
        || echo "FAIL: rexec probe exited with $?"; } 2>&1 | probe_result
  fi
  echo "ssh 127.0.0.1:$SSH_PORT"
  check_ssh 2>&1 | probe_result
  echo "socks 127.0.0.1:$SOCKS4_PORT (danted) and 127.0.0.1:$SOCKS4A_PORT (ssh -D)"
  { timeout 60 $PY "$HERE/socks_probe.py" --socks4 "$SOCKS4_PORT" --socks4a "$SOCKS4A_PORT" --target "$SSH_PORT" \
      || echo "FAIL: socks probe exited with $?"; } 2>&1 | probe_result
}

# ---------------------------------------------------------------------------------------- halves

do_install() { [ -z "$WANT_SHELL" ] || shell_install; [ -z "$WANT_FTP" ] || ftp_install; [ -z "$WANT_TLS" ] || tls_install; }
do_setup() { [ -z "$WANT_SHELL" ] || shell_setup; [ -z "$WANT_FTP" ] || ftp_setup; [ -z "$WANT_TLS" ] || tls_setup; }
do_start() {
  check_ports_free
  [ -z "$WANT_SHELL" ] || shell_start
  [ -z "$WANT_FTP" ] || ftp_start
  [ -z "$WANT_TLS" ] || tls_start
}
do_stop() { [ -z "$WANT_TLS" ] || tls_stop; [ -z "$WANT_FTP" ] || ftp_stop; [ -z "$WANT_SHELL" ] || shell_stop; }
do_check() {
  if [ -n "$WANT_SHELL" ]; then shell_check; fi
  if [ -n "$WANT_FTP" ]; then ftp_check; fi
  if [ -n "$WANT_TLS" ]; then tls_check; fi
  if [ "$CHECK_FAILED" = 0 ]; then say "check: all $CHECK_OK probes ok"
  else say "check: $CHECK_FAILED of $((CHECK_OK + CHECK_FAILED)) probes failed"; return 1; fi
}

# ---------------------------------------------------------------------------------------- main

usage() {
  sed -n '2,12s/^# \{0,1\}//p' "$HERE/peers.sh" >&2
  exit 2
}

# Root writes configs and a script that tests run into the scratch directory: one that
# somebody else made (in /tmp, anyone can) would hand those to them.
check_scratch_dir() {
  [ ! -L "$P" ] || die "KW_PEERS_DIR $P is a symbolic link"
  [ -e "$P" ] || return 0
  [ -d "$P" ] || die "KW_PEERS_DIR $P is not a directory"
  [ "$(stat -c %u "$P")" = 0 ] || die "KW_PEERS_DIR $P belongs to $(stat -c %U "$P"), not root"
  (( ($(stat -c '0%a' "$P") & 022) == 0 )) || die "KW_PEERS_DIR $P is writable by others"
}

main() {
  [ $# -gt 0 ] || usage
  local a why starts=""
  for a in "$@"; do
    case $a in
      install|setup|check|stop|env|ftp|tls|shell) ;;
      start) starts=yes;;
      tree) break;;
      *) echo "peers: unknown subcommand '$a'" >&2; usage;;
    esac
  done
  if why=$(skip_reason); then
    say "skipping: the test peers need root ($why)"
    exit "${KW_PEERS_SKIP_STATUS:-0}"
  fi
  # it goes into config files unquoted
  [[ $P =~ ^/[A-Za-z0-9_./-]+$ ]] || die "KW_PEERS_DIR must be an absolute path of letters, digits and . _ - / (is '$P')"
  check_scratch_dir
  # "ftp", "tls" or "shell" among the words: only those parts
  local only=""
  for a in "$@"; do case $a in tree) break;; ftp|tls|shell) only+=" $a ";; esac; done
  if [ -n "$only" ]; then
    WANT_SHELL="" WANT_FTP="" WANT_TLS=""
    [[ $only != *" shell "* ]] || WANT_SHELL=yes
    [[ $only != *" ftp "* ]] || WANT_FTP=yes
    [[ $only != *" tls "* ]] || WANT_TLS=yes
  fi
  while [ $# -gt 0 ]; do
    a=$1; shift
    case $a in ftp|tls|shell) continue;; esac
    # A start that cannot have its ports stops before setup has changed anything.
    case $a in setup|tree) if [ -n "$starts" ]; then check_ports_free; starts=""; fi;; esac
    case $a in
      tree) do_tree "$@"; return;;
      *) "do_$a";;
    esac
  done
}

# shellcheck source=tests/peers/ftp.sh
source "$HERE/ftp.sh"
# shellcheck source=tests/peers/ftp-tls.sh
source "$HERE/ftp-tls.sh"
main "$@"
