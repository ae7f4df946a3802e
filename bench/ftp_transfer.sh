#!/usr/bin/env bash
# FTP benchmark against vsftpd of the test peers, kelpwire-cli beside curl in the same run:
#
#   bench/ftp_transfer.sh [PATH-TO-kelpwire-cli] [RUNS]
#
# Uploads and downloads one 1 GiB file (passive mode, loopback) with both programs, and lists
# a directory of 100,000 entries (kelpwire-cli reads and parses the listing; curl fetches the
# plain LIST). Each measure: one warm-up of each program, then RUNS alternating timed runs
# (default 3); the medians give the ratios. Prints
#   BENCH ftp_download <ratio> x (throughput of kelpwire-cli get / curl)
#   BENCH ftp_upload <ratio> x (throughput of kelpwire-cli put / curl -T)
#   BENCH ftp_upload_dated <ratio> x (the same / curl -T setting the date by MDTM, as put does)
#   BENCH ftp_list_100k <ratio> x (time of kelpwire-cli ls / curl's plain LIST)
#   BENCH ftp_list_parse_100k <ratio> x (login, probe, fetch and reading in one process / curl's plain LIST)
#   BENCH ftp_tls_download <ratio> x (throughput over TLS of kelpwire-cli get / curl --ssl-reqd)
#   BENCH ftp_tls_upload <ratio> x (throughput over TLS of kelpwire-cli put / curl --ssl-reqd -T)
# ftp_list_parse_100k is the FTP part alone (build/bench/bench_ftp_list_fetch, or $KW_BENCH_FTP_LIST_FETCH);
# ftp_list_100k adds what kelpwire-cli does around it (the directory tree, sorting, JSON).
# Each kelpwire-cli run is what a user waits for: the opening (login, the server probe), the
# walk's listings around the transfer, and the date set on an uploaded file, which plain
# curl -T does not set: the dated ratio compares the same work. Each upload goes to a name
# that is free (the copy before removed, untimed).
# The TLS pair runs against the vsftpd of the TLS peers (tls.env in $KW_TLS_PEERS_DIR, else
# beside ftp.env), which requires TLS for logins and data, both programs trusting the test
# authority; it is left out when those peers do not run.
# Needs root (it writes into the test user's upload directory) and the FTP peers
# (tests/peers/peers.sh start ftp); says why and exits 0 without them.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/kelpwire-cli}
fetch=${KW_BENCH_FTP_LIST_FETCH:-$(dirname "$cli")/bench/bench_ftp_list_fetch}
runs=${2:-3}
base=${KW_BENCH_DIR:-/tmp}
entries=100000
big_bytes=$((1024 * 1024 * 1024))

skip() { echo "ftp_transfer: SKIP: $*"; exit 0; }
[ -x "$cli" ] || { echo "ftp_transfer: $cli is not built (cmake --build build)" >&2; exit 1; }
[ "$(id -u)" = 0 ] || skip "needs root"
command -v curl >/dev/null || skip "curl is not installed"
env_file=${KW_FTP_PEERS_DIR:-${KW_PEERS_DIR:-/tmp/kelpwire-peers}}/ftp.env
[ -s "$env_file" ] || skip "$env_file is missing (tests/peers/peers.sh start ftp)"
server=$(sed -n 's/^KW_PEER_FTP_VSFTPD=//p' "$env_file")
user=$(sed -n 's/^KW_PEER_FTP_USER=//p' "$env_file")
password=$(sed -n 's/^KW_PEER_FTP_PASSWORD=//p' "$env_file")
[ -n "$server" ] && [ -n "$user" ] || skip "$env_file names no vsftpd"
tls_env=${KW_TLS_PEERS_DIR:-$(dirname "$env_file")}/tls.env
tls_server="" tls_ca=""
if [ -s "$tls_env" ]; then
  tls_server=$(sed -n 's/^KW_PEER_TLS_VSFTPD=//p' "$tls_env")
  tls_ca=$(sed -n 's/^KW_PEER_TLS_CA=//p' "$tls_env")
fi
home=$(getent passwd "$user" | cut -d: -f6)

# The file, its two copies (here and on the server), and room to spare.
need_kib=$((big_bytes * 3 / 1024 + 256 * 1024))
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
[ "$free_kib" -ge "$need_kib" ] || skip "$((need_kib / 1024)) MiB needed in $base, $((free_kib / 1024)) MiB free"

work=$(mktemp -d "$base/kwftpbench.XXXXXX")
remote=$home/upload/$(basename "$work")
trap 'rm -rf "$work" "$remote"' EXIT
mkdir -p "$work/home/config" "$work/home/state" "$work/home/run" "$work/down"
chmod 700 "$work/home/run"
install -d -m 755 -o "$user" -g "$user" "$remote" "$remote/list"

echo "ftp_transfer: making a 1 GiB file and a directory of $entries entries" >&2
head -c "$big_bytes" /dev/urandom > "$work/big.bin"
python3 - "$remote/list" "$entries" <<'PY'
import os, sys
root, count = sys.argv[1], int(sys.argv[2])
for i in range(count):
    open(os.path.join(root, "entry-%06d.dat" % i), "wb").close()
PY
chown -R "$user:" "$remote"

url="ftp://$user@$server/~/upload/$(basename "$work")"
curl_url="ftp://$server/upload/$(basename "$work")"
kw() {
  env ${tls_ca:+SSL_CERT_FILE="$tls_ca"} HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state XDG_RUNTIME_DIR=$work/home/run \
    KELPWIRE_PASSWORD=$password "$cli" --passive --replace "$@" < /dev/null > /dev/null 2> "$work/cli.err" ||
    { cat "$work/cli.err" >&2; return 1; }
}
cu() { curl -sS --fail --ftp-pasv --user "$user:$password" "$@"; }
# Over TLS: the same directory through the vsftpd that requires it.
tls_url="ftp://$user@$tls_server/~/upload/$(basename "$work")"
tls_curl_url="ftp://$tls_server/upload/$(basename "$work")"
cu_tls() { cu --ssl-reqd --cacert "$tls_ca" "$@"; }
kw_tls_get() { rm -f "$work/down/big.bin"; kw --tls always get "$tls_url/big.bin" "$work/down"; }
curl_tls_get() { cu_tls -o "$work/down/big.bin" "$tls_curl_url/big.bin"; }
kw_tls_put() { kw --tls always put "$work/big.bin" "$tls_url"; }
curl_tls_put() { cu_tls -T "$work/big.bin" "$tls_curl_url/big.bin"; }

kw_get() { rm -f "$work/down/big.bin"; kw get "$url/big.bin" "$work/down"; }
curl_get() { cu -o "$work/down/big.bin" "$curl_url/big.bin"; }
kw_put() { kw put "$work/big.bin" "$url"; }
curl_put() { cu -T "$work/big.bin" "$curl_url/big.bin"; }
stamp=$(date -u -r "$work/big.bin" +%Y%m%d%H%M%S)
curl_put_dated() { cu -Q "-MDTM $stamp big.bin" -T "$work/big.bin" "$curl_url/big.bin"; }
free_name() { rm -f "$remote/big.bin"; }
kw_list() { kw ls "$url/list"; }
curl_list() { cu -o /dev/null "$curl_url/list/"; }

seconds() {  # COMMAND: wall seconds of one run
  local start end
  start=$(date +%s.%N)
  "$@"
  end=$(date +%s.%N)
  echo "$end - $start" | bc -l
}
median() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

measure() {  # NAME OURS THEIRS [PREPARE]: sets OURS_S and THEIRS_S to the medians
  local ours=() theirs=() i prepare=${4:-true}
  "$prepare"; "$2"; "$prepare"; "$3"   # warm-up
  for ((i = 0; i < runs; i++)); do
    "$prepare"
    ours+=("$(seconds "$2")")
    "$prepare"
    theirs+=("$(seconds "$3")")
  done
  OURS_S=$(median "${ours[@]}")
  THEIRS_S=$(median "${theirs[@]}")
  echo "ftp_transfer: $1: kelpwire-cli ${OURS_S}s, curl ${THEIRS_S}s" >&2
}

kw_put   # the file on the server for the downloads
measure download kw_get curl_get
cmp -s "$work/big.bin" "$work/down/big.bin" || { echo "ftp_transfer: the downloaded copy differs" >&2; exit 1; }
get_ratio=$(echo "$THEIRS_S / $OURS_S" | bc -l)
measure upload kw_put curl_put free_name
put_ratio=$(echo "$THEIRS_S / $OURS_S" | bc -l)
measure "upload, date kept" kw_put curl_put_dated free_name
dated_ratio=$(echo "$THEIRS_S / $OURS_S" | bc -l)
measure "list of $entries" kw_list curl_list
list_ratio=$(echo "$OURS_S / $THEIRS_S" | bc -l)
curl_list_s=$THEIRS_S
parse_ratio=""
if [ -x "$fetch" ]; then
  read -r fetch_s fetch_entries < <(KELPWIRE_PASSWORD=$password "$fetch" "$server" "$user" "$remote/list" "$runs")
  [ "$fetch_entries" = "$entries" ] || { echo "ftp_transfer: $fetch read $fetch_entries entries, not $entries" >&2; exit 1; }
  echo "ftp_transfer: list and parse in one process: ${fetch_s}s, curl ${curl_list_s}s" >&2
  parse_ratio=$(echo "$fetch_s / $curl_list_s" | bc -l)
fi

tls_get_ratio="" tls_put_ratio=""
if [ -n "$tls_server" ]; then
  measure "download over TLS" kw_tls_get curl_tls_get
  cmp -s "$work/big.bin" "$work/down/big.bin" || { echo "ftp_transfer: the copy downloaded over TLS differs" >&2; exit 1; }
  tls_get_ratio=$(echo "$THEIRS_S / $OURS_S" | bc -l)
  measure "upload over TLS" kw_tls_put curl_tls_put free_name
  tls_put_ratio=$(echo "$THEIRS_S / $OURS_S" | bc -l)
else
  echo "ftp_transfer: TLS left out: $tls_env is missing or names no vsftpd (tests/peers/peers.sh start tls)" >&2
fi

printf 'BENCH ftp_download %.2f x (throughput of kelpwire-cli get / curl, 1 GiB from vsftpd on loopback)\n' "$get_ratio"
printf 'BENCH ftp_upload %.2f x (throughput of kelpwire-cli put / curl -T, 1 GiB to vsftpd on loopback)\n' "$put_ratio"
printf 'BENCH ftp_upload_dated %.2f x (throughput of kelpwire-cli put / curl -T and MDTM setting the date, 1 GiB to vsftpd on loopback)\n' "$dated_ratio"
printf 'BENCH ftp_list_100k %.2f x (time of kelpwire-cli ls, listing and parsing %d entries / curl plain LIST)\n' "$list_ratio" "$entries"
[ -z "$parse_ratio" ] || printf 'BENCH ftp_list_parse_100k %.2f x (login, probe, LIST and reading %d entries in one process / curl plain LIST)\n' "$parse_ratio" "$entries"
[ -z "$tls_get_ratio" ] || printf 'BENCH ftp_tls_download %.2f x (throughput of kelpwire-cli get / curl --ssl-reqd, 1 GiB over TLS from vsftpd on loopback)\n' "$tls_get_ratio"
[ -z "$tls_put_ratio" ] || printf 'BENCH ftp_tls_upload %.2f x (throughput of kelpwire-cli put / curl --ssl-reqd -T, 1 GiB over TLS to vsftpd on loopback)\n' "$tls_put_ratio"
