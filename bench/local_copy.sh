#!/usr/bin/env bash
# Local copy benchmark: kelpwire-cli cp against cp -a on the same tree in the same run.
#
#   bench/local_copy.sh [PATH-TO-kelpwire-cli] [RUNS]
#
# Makes a tree of 10,000 small files and one 1 GiB file in a temporary directory (under
# $KW_BENCH_DIR, default /tmp), copies it with both programs into fresh targets (one
# warm-up pass of each, then RUNS alternating timed runs, default 3), and prints the median
# times and their ratio. A copy counts only when its contents, modes and modification times
# (to the second) are the source's. Before every run the page cache is written out and, as
# root with KW_BENCH_DROP_CACHES=1 (the default for root), dropped, so that both programs
# read the source from the disk; the BENCH line says which it was. Dropping the cache slows
# whatever else the machine runs: KW_BENCH_DROP_CACHES=0 keeps it, and the source is then
# read from memory. Without enough free space it says so and exits 0.
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
cli=${1:-$top/build/kelpwire-cli}
runs=${2:-3}
base=${KW_BENCH_DIR:-/tmp}
small_files=10000
big_bytes=$((1024 * 1024 * 1024))

drop_default=0
[ "$(id -u)" = 0 ] && drop_default=1
drop=${KW_BENCH_DROP_CACHES:-$drop_default}
if [ "$drop" = 1 ] && ! [ -w /proc/sys/vm/drop_caches ]; then
  echo "local_copy: /proc/sys/vm/drop_caches is not writable here; the page cache is kept" >&2
  drop=0
fi
cache_state="page cache kept: the source read from memory"
[ "$drop" = 1 ] && cache_state="page cache dropped before each run"

if [ ! -x "$cli" ]; then
  echo "local_copy: $cli is not built (cmake --build build)" >&2
  exit 1
fi

# The source, one copy, and room to spare.
need_kib=$(((big_bytes + small_files * 4096) * 2 / 1024 + 256 * 1024))
free_kib=$(df -Pk "$base" | awk 'NR == 2 { print $4 }')
if [ "$free_kib" -lt "$need_kib" ]; then
  echo "local_copy: SKIP: $((need_kib / 1024)) MiB needed in $base, $((free_kib / 1024)) MiB free"
  exit 0
fi

work=$(mktemp -d "$base/kwbench.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/home/config" "$work/home/state" "$work/home/run"
chmod 700 "$work/home/run"

echo "local_copy: making $small_files small files and one 1 GiB file in $work" >&2
python3 - "$work/src" "$small_files" <<'EOF'
import os, random, sys
root, count = sys.argv[1], int(sys.argv[2])
rng = random.Random(1998)
for i in range(count):
    d = os.path.join(root, "d%03d" % (i // 100))
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, "f%05d" % i), "wb") as f:
        f.write(rng.randbytes(rng.randint(16, 4096)))
EOF
head -c "$big_bytes" /dev/urandom >"$work/src/big"
sync

run_kelpwire() {
  HOME=$work/home XDG_CONFIG_HOME=$work/home/config XDG_STATE_HOME=$work/home/state \
    XDG_RUNTIME_DIR=$work/home/run "$cli" cp "file://$work/src" "file://$1" </dev/null >/dev/null 2>"$work/cli.err" || {
    cat "$work/cli.err" >&2
    return 1
  }
}
run_cp() { cp -a "$work/src" "$1/"; }

# Every entry's path, type, mode and modification time (whole seconds), in name order.
attributes() { (cd "$1" && find . -printf '%p %y %m %T@\n' | awk '{ $NF = int($NF); print }' | LC_ALL=C sort); }

# One timed copy into a fresh target: prints the seconds.
timed() {
  local tool=$1 target=$work/target
  rm -rf "$target"
  mkdir "$target"
  sync
  if [ "$drop" = 1 ]; then echo 3 >/proc/sys/vm/drop_caches; fi
  local start end
  start=$(date +%s.%N)
  "run_$tool" "$target"
  end=$(date +%s.%N)
  # The copy must be complete and equal, modes and dates too, for the time to count.
  if ! diff -r --no-dereference "$work/src" "$target/src" >/dev/null; then
    echo "local_copy: the $tool copy differs from the source" >&2
    exit 1
  fi
  if ! diff <(attributes "$work/src") <(attributes "$target/src") >"$work/attributes.diff"; then
    echo "local_copy: the $tool copy has other modes or dates than the source:" >&2
    head -n 20 "$work/attributes.diff" >&2
    exit 1
  fi
  rm -rf "$target"
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.6f\n", b - a }'
}

median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

echo "local_copy: warm-up" >&2
timed cp >/dev/null
timed kelpwire >/dev/null
kw_times=()
cp_times=()
for ((i = 1; i <= runs; i++)); do
  # Alternating which goes first, so that neither always finds the other's leftovers.
  if ((i % 2)); then
    cp_times+=("$(timed cp)")
    kw_times+=("$(timed kelpwire)")
  else
    kw_times+=("$(timed kelpwire)")
    cp_times+=("$(timed cp)")
  fi
  echo "local_copy: run $i: kelpwire-cli ${kw_times[-1]} s, cp -a ${cp_times[-1]} s" >&2
done
kw=$(printf '%s\n' "${kw_times[@]}" | median)
cpa=$(printf '%s\n' "${cp_times[@]}" | median)
printf 'local_copy: %d small files + 1 GiB, median of %d runs\n' "$small_files" "$runs"
printf '  kelpwire-cli cp  %8.3f s\n' "$kw"
printf '  cp -a            %8.3f s\n' "$cpa"
ratio=$(awk -v a="$kw" -v b="$cpa" 'BEGIN { printf "%.2f", a / b }')
printf '  ratio (kelpwire-cli / cp -a)  %s (%s)\n' "$ratio" "$cache_state"
printf 'BENCH local_copy %s x (time of kelpwire-cli cp / cp -a, %d small files and 1 GiB, modes and dates checked, %s)\n' \
  "$ratio" "$small_files" "$cache_state"
