#!/usr/bin/env bash
# Shell transfers against ssh itself: kelpwire-cli put and get of a 256 MiB file over ssh
# against `ssh host 'cat > f'`, `ssh host cat f` and scp of the same file in the same run,
# and a tree of 2,000 small files against scp -r. Needs root and the test peers
# (tests/peers/peers.sh start; KW_PEERS_DIR, default /tmp/kelpwire-peers).
#
#   bench/shell_transfer.sh [PATH-TO-kelpwire-cli] [RUNS]
#
# Every figure is the median of RUNS timed runs (default 3). Each tool's time to log in is
# measured in the same run (a transfer of an empty file, `ssh host true`) and left out, so
# that the ratios compare the data's road; kelpwire-cli's login probes the host and takes
# longer than ssh's. A ratio above 1 means kelpwire-cli moved the data faster.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-${KELPWIRE_CLI:-$top/build/kelpwire-cli}}
runs=${2:-3}
peers=${KW_PEERS_DIR:-/tmp/kelpwire-peers}
big_bytes=$((256 * 1024 * 1024))
tree_files=2000

say() { echo "shell_transfer: $*" >&2; }
if [ "$(id -u)" != 0 ] || [ ! -r "$peers/peers.env" ]; then
  say "SKIP: needs root and the test peers ($peers/peers.env)"
  exit 0
fi
if [ ! -x "$cli" ]; then
  say "$cli is not built (cmake --build build)"
  exit 1
fi
# shellcheck disable=SC1091
source "$peers/peers.env"
user=$KW_PEER_USER_BASH
host=$KW_PEER_HOST
port=$KW_PEER_SSH_PORT
home=$(getent passwd "$user" | cut -d: -f6)

work=$(mktemp -d /tmp/kwbench-shell.XXXXXX)
remote=$home/$KW_PEER_UPLOADDIR/kwbench-$$
cleanup() { rm -rf "$work" "$remote"; }
trap cleanup EXIT
mkdir -p "$work/home/config" "$work/home/state" "$work/home/run" "$remote"
chmod 700 "$work/home/run"
chown "$user" "$remote"

cat >"$work/ssh" <<EOF
#!/bin/sh
exec /usr/bin/ssh -F /dev/null -o IdentitiesOnly=yes -i '$KW_PEER_SSH_KEY' -o UserKnownHostsFile='$KW_PEER_SSH_KNOWN_HOSTS' -o BatchMode=yes "\$@"
EOF
chmod 755 "$work/ssh"
scp_opts=(-q -F /dev/null -o IdentitiesOnly=yes -i "$KW_PEER_SSH_KEY" -o "UserKnownHostsFile=$KW_PEER_SSH_KNOWN_HOSTS"
  -o BatchMode=yes -P "$port")
url="ssh://$user@$host:$port"

say "making a 256 MiB file and $tree_files small files in $work"
head -c "$big_bytes" /dev/urandom >"$work/big"
: >"$work/empty"
python3 - "$work/tree" "$tree_files" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(2000)
for i in range(count):
    d = os.path.join(root, "d%02d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%04d" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(1, 4096)))
EOF
big_sum=$(sha256sum <"$work/big")

kw() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state XDG_RUNTIME_DIR=$work/home/run \
    "$cli" --ssh-command "$work/ssh" --no-compress --replace "$@" </dev/null >/dev/null 2>"$work/cli.err" || {
    cat "$work/cli.err" >&2
    return 1
  }
}
rssh() { "$work/ssh" -p "$port" "$user@$host" "$@"; }

# The steps, each run from a clean target.
step_kw_login() { rm -f "$remote/empty"; kw put "$work/empty" "$url$remote/empty"; }
step_ssh_login() { rssh true; }
step_kw_up() { rm -f "$remote/big"; kw put "$work/big" "$url$remote/big"; }
step_cat_up() { rm -f "$remote/big"; rssh "cat > '$remote/big'" <"$work/big"; }
step_scp_up() { rm -f "$remote/big"; scp "${scp_opts[@]}" "$work/big" "$user@$host:$remote/big"; }
step_kw_down() { rm -f "$work/back"; kw get "$url$remote/big" "$work/back"; }
step_cat_down() { rm -f "$work/back"; rssh "cat '$remote/big'" >"$work/back"; }
step_scp_down() { rm -f "$work/back"; scp "${scp_opts[@]}" "$user@$host:$remote/big" "$work/back"; }
step_kw_tree_up() { rm -rf "$remote/tree"; kw put "$work/tree" "$url$remote/tree"; }
step_scp_tree_up() { rm -rf "$remote/tree"; scp -r "${scp_opts[@]}" "$work/tree" "$user@$host:$remote/tree"; }
step_kw_tree_down() { rm -rf "$work/treeback"; kw get "$url$remote/tree" "$work/treeback"; }
step_scp_tree_down() { rm -rf "$work/treeback"; scp -r "${scp_opts[@]}" "$user@$host:$remote/tree" "$work/treeback"; }

# What a step must have made for its time to count.
check() {
  case $1 in
  *_tree_up) diff -r "$work/tree" "$remote/tree" >/dev/null ;;
  *_tree_down) diff -r "$work/tree" "$work/treeback" >/dev/null ;;
  *_up) [ "$(sha256sum <"$remote/big")" = "$big_sum" ] ;;
  *_down) [ "$(sha256sum <"$work/back")" = "$big_sum" ] ;;
  *) true ;;
  esac
}

timed() {
  local start end
  start=$(date +%s.%N)
  "step_$1"
  end=$(date +%s.%N)
  check "$1" || {
    say "$1 did not deliver the data whole"
    exit 1
  }
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

steps=(kw_login ssh_login kw_up cat_up scp_up kw_down cat_down scp_down kw_tree_up scp_tree_up kw_tree_down scp_tree_down)
declare -A times
say "warm-up"
for s in "${steps[@]}"; do timed "$s" >/dev/null; done
for ((i = 1; i <= runs; i++)); do
  for s in "${steps[@]}"; do times[$s]+="$(timed "$s") "; done
  say "run $i done"
done
declare -A m
for s in "${steps[@]}"; do
  m[$s]=$(printf '%s\n' ${times[$s]} | median)
  say "$(printf '%-14s %8.3f s (median of %d)' "$s" "${m[$s]}" "$runs")"
done

# Throughput of kelpwire-cli against the other tool, the logins left out of both.
ratio() {
  awk -v k="${m[$1]}" -v kl="${m[kw_login]}" -v o="${m[$2]}" -v ol="${m[ssh_login]}" \
    'BEGIN { kd = k - kl; od = o - ol; if (kd < 0.001) kd = 0.001; if (od < 0.001) od = 0.001; printf "%.2f", od / kd }'
}
echo "BENCH shell_upload_vs_ssh_cat $(ratio kw_up cat_up) x (kelpwire-cli put of 256 MiB over ssh, against ssh 'cat > f'; logins left out)"
echo "BENCH shell_upload_vs_scp $(ratio kw_up scp_up) x (kelpwire-cli put of 256 MiB over ssh, against scp)"
echo "BENCH shell_download_vs_ssh_cat $(ratio kw_down cat_down) x (kelpwire-cli get of 256 MiB over ssh, against ssh cat)"
echo "BENCH shell_download_vs_scp $(ratio kw_down scp_down) x (kelpwire-cli get of 256 MiB over ssh, against scp)"
echo "BENCH shell_tree_upload_vs_scp_r $(ratio kw_tree_up scp_tree_up) x (kelpwire-cli put of $tree_files small files, against scp -r)"
echo "BENCH shell_tree_download_vs_scp_r $(ratio kw_tree_down scp_tree_down) x (kelpwire-cli get of $tree_files small files, against scp -r)"
