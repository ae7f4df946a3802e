#!/usr/bin/env bash
# Copies between two FTP servers of the test peers (vsftpd to proftpd, each on a loopback
# address of its own), kelpwire-cli beside curl in the same run:
#
#   bench/ftp_server_copy.sh [PATH-TO-kelpwire-cli] [RUNS] [MIB]
#
# One file of MIB MiB (default 256) goes from one server to the other: kelpwire-cli cp from
# server to server (the data never passes through this program), kelpwire-cli --no-fxp cp
# (relayed through it), and curl downloading from one server into a second curl uploading
# to the other. Each measure: one warm-up of each program, then RUNS alternating timed runs
# (default 3); the medians give the ratios. Prints
#   BENCH ftp_server_copy <ratio> x (throughput of kelpwire-cli cp server to server / curl | curl)
#   BENCH ftp_relay_copy <ratio> x (throughput of kelpwire-cli --no-fxp cp / curl | curl)
# Needs root (it writes into the test user's upload directory) and the FTP peers
# (tests/peers/peers.sh start ftp); says why and exits 0 without them.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/kelpwire-cli}
runs=${2:-3}
mib=${3:-256}

skip() { echo "ftp_server_copy: SKIP: $*"; exit 0; }
[ -x "$cli" ] || { echo "ftp_server_copy: $cli is not built (cmake --build build)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "needs root"
command -v curl >/dev/null || skip "curl is not installed"
env_file=${KW_FTP_PEERS_DIR:-${KW_PEERS_DIR:-/tmp/kelpwire-peers}}/ftp.env
[ -s "$env_file" ] || skip "$env_file is missing (tests/peers/peers.sh start ftp)"
from=$(sed -n 's/^KW_PEER_FTP_VSFTPD=//p' "$env_file")
to=$(sed -n 's/^KW_PEER_FTP_PROFTPD=//p' "$env_file")
user=$(sed -n 's/^KW_PEER_FTP_USER=//p' "$env_file")
password=$(sed -n 's/^KW_PEER_FTP_PASSWORD=//p' "$env_file")
[ -n "$from" ] && [ -n "$to" ] && [ -n "$user" ] || skip "$env_file names no vsftpd and proftpd"
home=$(getent passwd "$user" | cut -d: -f6)

# The file and its copy, both in the served home, and room to spare.
need_kib=$((mib * 1024 * 2 + 256 * 1024))
free_kib=$(df -Pk "$home/upload" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -ge "$need_kib" ] || skip "$((need_kib / 1024)) MiB needed in $home/upload, $((free_kib / 1024)) MiB free"

name=kwcopybench.$$.$RANDOM
remote=$home/upload/$name
work=$(mktemp -d /tmp/kwcopybench.XXXXXX)
trap 'rm -rf "$work" "$remote"' EXIT
mkdir -p "$work/home/config" "$work/home/state" "$work/home/run"
chmod 700 "$work/home/run"
install -d -m 755 -o "$user" -g "$user" "$remote" "$remote/src" "$remote/dst"
echo "ftp_server_copy: making a $mib MiB file" >&2
head -c "$((mib * 1024 * 1024))" /dev/urandom > "$remote/src/big.bin"
chown "$user:" "$remote/src/big.bin"

kw() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state XDG_RUNTIME_DIR=$work/home/run \
    KELPWIRE_PASSWORD=$password "$cli" --passive --replace "$@" < /dev/null > /dev/null 2> "$work/cli.err" ||
    { cat "$work/cli.err" >&2; return 1; }
}
cu() { curl -sS --fail --ftp-pasv --user "$user:$password" "$@"; }

kw_fxp() { kw cp "ftp://$user@$from/~/upload/$name/src/big.bin" "ftp://$user@$to/~/upload/$name/dst"; }
kw_relay() { kw --no-fxp cp "ftp://$user@$from/~/upload/$name/src/big.bin" "ftp://$user@$to/~/upload/$name/dst"; }
curl_relay() { cu "ftp://$from/upload/$name/src/big.bin" | cu -T - "ftp://$to/upload/$name/dst/big.bin"; }
same() { cmp -s "$remote/src/big.bin" "$remote/dst/big.bin" || { echo "ftp_server_copy: $1: the copy differs" >&2; exit 1; }; }

seconds() {  # COMMAND: wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # NAME OURS THEIRS: sets OURS_S and THEIRS_S to the medians; checks each copy
  local ours=() theirs=() i
  "$2"; same "$2"; "$3"; same "$3"   # warm-up
  for ((i = 0; i < runs; i++)); do
    rm -f "$remote/dst/big.bin"
    ours+=("$(seconds "$2")")
    same "$2"
    rm -f "$remote/dst/big.bin"
    theirs+=("$(seconds "$3")")
    same "$3"
  done
  OURS_S=$(median "${ours[@]}")
  THEIRS_S=$(median "${theirs[@]}")
  echo "ftp_server_copy: $1: kelpwire-cli ${OURS_S}s, curl | curl ${THEIRS_S}s" >&2
}

measure "server to server" kw_fxp curl_relay
fxp_ratio=$(echo "$THEIRS_S / $OURS_S" | bc -l)
measure "relayed" kw_relay curl_relay
relay_ratio=$(echo "$THEIRS_S / $OURS_S" | bc -l)

printf 'BENCH ftp_server_copy %.2f x (throughput of kelpwire-cli cp server to server / curl | curl -T, %d MiB vsftpd to proftpd on loopback)\n' "$fxp_ratio" "$mib"
printf 'BENCH ftp_relay_copy %.2f x (throughput of kelpwire-cli --no-fxp cp / curl | curl -T, %d MiB vsftpd to proftpd on loopback)\n' "$relay_ratio" "$mib"
