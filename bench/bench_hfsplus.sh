#!/bin/bash
# The HFS+ reader against The Sleuth Kit in the same run, on a HFS+ volume of
# about 1.25 GiB (100,000 small files in 100 nested folders plus three large
# files), made by xorriso and cut out of its hybrid ISO:
#  1. listing: `vantor ls -r --json` against `fls -r -p`;
#  2. saving everything: `vantor save` of the root against `tsk_recover -e`
#     (every file, one process; both write the same tree into $SAVE_DIR);
#  3. one large file: `vantor save --path ROOT/big/random-400m.bin` against
#     `icat` of its catalog node id into a file.
# Prints, per task, the median wall times (hyperfine, warm page cache), the
# ratio vantor/peer (lower is better) and the peak memory of each side, and
# the listing's memory per entry: peak RSS of `vantor ls -r --json` divided by
# the entries it listed (the goal: under 1 KiB per entry). It also checks, in
# the same run, that vantor lists the same paths (folders and files) as fls
# without TSK's own $-files, that every file vantor saves has the sha256 of
# the one tsk_recover saves, and that the one large file has icat's sha256.
#
#   bench/bench_hfsplus.sh [VANTOR_BINARY]     (default: build/src/vantor)
#
# Needs xorriso, faketime, python3, fls/icat/tsk_recover, hyperfine, jq,
# sha256sum and GNU time; not root. The image is made once and kept in
# $BENCH_DIR (default /tmp/vantor-bench-hfsplus); making it takes a few
# minutes. RUNS (default 5) and SAVE_RUNS (default 3) set the timed runs of
# each command. Everything runs under `nice -n $NICENESS` (default 10). The
# saved trees go to $SAVE_DIR, by default a folder on the /dev/shm tmpfs when
# it has 4 GiB free (else below $BENCH_DIR), and are removed at the end: on a
# disk, making and removing 100,000 files costs more than reading them.
set -euo pipefail
if [[ -z ${VANTOR_BENCH_NICED:-} ]]; then
    VANTOR_BENCH_NICED=1 exec nice -n "${NICENESS:-10}" "$0" "$@"
fi
cd "$(dirname "$0")/.."

VANTOR=$(realpath "${1:-build/src/vantor}")
BENCH_DIR=${BENCH_DIR:-/tmp/vantor-bench-hfsplus}
IMG=$BENCH_DIR/hfsplus-100k.img
OUT=$BENCH_DIR/out
if [[ -z ${SAVE_DIR:-} ]]; then
    if [[ $(stat -f -c %T /dev/shm 2>/dev/null) == tmpfs ]] &&
        (( $(df -k --output=avail /dev/shm | tail -1) > 4 * 1024 * 1024 )); then
        SAVE_DIR=/dev/shm/vantor-bench-hfsplus-save
    else
        SAVE_DIR=$BENCH_DIR/save
    fi
fi
RUNS=${RUNS:-5}
SAVE_RUNS=${SAVE_RUNS:-3}
BIG=big/random-400m.bin   # the one large file of task 3

[[ -x $VANTOR ]] || { echo "no vantor binary at $VANTOR (build first, or pass its path)" >&2; exit 1; }
for tool in xorriso faketime python3 fls icat tsk_recover hyperfine jq sha256sum /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$BENCH_DIR"
trap 'rm -rf "$SAVE_DIR" "$BENCH_DIR/src" "$BENCH_DIR/hfsplus.iso"' EXIT

if [[ ! -f $IMG ]]; then
    echo "making $IMG: 100,000 small files in 100 folders, 3 large files (once, a few minutes)" >&2
    rm -rf "$BENCH_DIR/src" "$BENCH_DIR/hfsplus.iso" "$IMG.tmp"
    python3 - "$BENCH_DIR/src" <<'PY'
import os, random, sys
root = sys.argv[1]
random.seed(20240501)
# 10 x 10 folders of 1000 files each, 5 bytes to about 6 KiB (one to three
# 2 KiB blocks); short, long and a few non-ASCII names, contents that tell
# the files apart.
names = ["a-{n:06d}.txt", "report-{n:06d}.txt", "file-{n:06d}-with-a-longer-name.data",
         "caf\u00e9-{n:06d}.txt", "\u65e5\u672c-{n:06d}.txt", "\u00c5ngstr\u00f6m-{n:06d}.dat"]
n = 0
for top in range(10):
    for sub in range(10):
        folder = f"{root}/tree/d{top:02d}/s{sub:02d}"
        os.makedirs(folder)
        for i in range(1000):
            kind = i % 3 if i % 100 else 3 + (i // 100) % 3
            name = names[kind].format(n=n)
            line = f"{n} {top} {sub} {i}\n".encode()
            size = 5 + (n * 7919) % 6000
            with open(f"{folder}/{name}", "wb") as f:
                f.write((line * (size // len(line) + 1))[:size])
            n += 1
# Large files: seeded random bytes, zeros, and a counting pattern.
os.makedirs(f"{root}/big")
with open(f"{root}/big/random-400m.bin", "wb") as f:
    for i in range(400):
        f.write(random.randbytes(1 << 20))
with open(f"{root}/big/zeros-256m.bin", "wb") as f:
    for i in range(256):
        f.write(bytes(1 << 20))
with open(f"{root}/big/pattern-200m.bin", "wb") as f:
    for i in range(200):
        f.write(i.to_bytes(4, "big") * (1 << 18))
# Fixed times, folders after their contents, so the volume is the same each time.
for dirpath, dirnames, filenames in os.walk(root, topdown=False):
    for name in filenames + dirnames:
        os.utime(os.path.join(dirpath, name), (1714564800, 1714564800))
os.utime(root, (1714564800, 1714564800))
PY
    LC_ALL=C.UTF-8 faketime '2024-05-01 12:00:00' xorriso -outdev "$BENCH_DIR/hfsplus.iso" \
        -blank as_needed -hfsplus on -map "$BENCH_DIR/src" / -commit > "$BENCH_DIR/xorriso.log" 2>&1 ||
        { tail "$BENCH_DIR/xorriso.log" >&2; exit 1; }
    # The HFS+ volume header ("H+", version 4) is 1024 bytes into the volume:
    # the first one on a 512-byte boundary less 1024 whose block size and
    # block count give a volume that fits the ISO.
    read -r start bytes < <(python3 - "$BENCH_DIR/hfsplus.iso" <<'PY'
import mmap, struct, sys
with open(sys.argv[1], "rb") as f:
    d = mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)
    i = d.find(b"H+\x00\x04")
    while i >= 0:
        start = i - 1024
        if start >= 0 and start % 512 == 0:
            bs, total = struct.unpack(">II", d[i + 0x28:i + 0x30])
            size = bs * total
            if bs >= 512 and bs & (bs - 1) == 0 and (1 << 20) <= size <= len(d) - start:
                print(start, size)
                break
        i = d.find(b"H+\x00\x04", i + 1)
    else:
        sys.exit("no HFS+ volume header in the ISO")
PY
)
    dd if="$BENCH_DIR/hfsplus.iso" of="$IMG.tmp" iflag=skip_bytes,count_bytes skip="$start" count="$bytes" \
        bs=4M status=none
    rm -rf "$BENCH_DIR/src" "$BENCH_DIR/hfsplus.iso"
    mv "$IMG.tmp" "$IMG"
    echo "made in $SECONDS s: the HFS+ volume was at byte $start of the ISO, $bytes bytes" >&2
fi
block_size=$(od -An -tu4 --endian=big -j $((1024 + 0x28)) -N4 "$IMG" | tr -d ' ')
echo "volume: $IMG, $(stat -c %s "$IMG") bytes, ${block_size}-byte blocks"

cat "$IMG" > /dev/null   # warm the page cache for both sides

# One untimed run of each, to check what they list and save.
rm -rf "$OUT" "$SAVE_DIR"; mkdir -p "$OUT" "$SAVE_DIR"
"$VANTOR" ls -r --json --quiet "$IMG" > "$OUT/vantor.json" 2> "$OUT/vantor-ls.err" ||
    echo "vantor ls exited $? ($(wc -l < "$OUT/vantor-ls.err") lines on stderr)" >&2
fls -r -p "$IMG" > "$OUT/fls.txt"
# TSK's own entries: the volume's special files, named with a '$'.
grep -v -P '^[^\t]*\t\$(ExtentsFile|CatalogFile|BadBlockFile|AllocationFile|AttributesFile|StartupFile|OrphanFiles)(/|$)' \
    "$OUT/fls.txt" > "$OUT/fls-live.txt" || true
# "d<TAB>path" or "r<TAB>path" of every live entry on both sides.
jq -r '.entries[] | select(.deleted | not) | "\(if .folder then "d" else "r" end)\t\(.path)"' "$OUT/vantor.json" |
    sed 's|\tROOT/|\t|' | LC_ALL=C sort > "$OUT/vantor-paths.txt"
grep -v -P '^[^\t ]+ \* ' "$OUT/fls-live.txt" | sed -E 's|^(.)/[^\t]*\t|\1\t|' | LC_ALL=C sort > "$OUT/fls-paths.txt"
entries=$(jq '.entries | length' "$OUT/vantor.json")
vfolders=$(grep -c '^d' "$OUT/vantor-paths.txt" || true)
ffolders=$(grep -c '^d' "$OUT/fls-paths.txt" || true)
echo "entries listed: vantor $entries ($vfolders folders, $(( $(wc -l < "$OUT/vantor-paths.txt") - vfolders )) live files)," \
    "fls $(wc -l < "$OUT/fls.txt") ($ffolders folders, $(( $(wc -l < "$OUT/fls-paths.txt") - ffolders )) live files" \
    "without its $(( $(wc -l < "$OUT/fls.txt") - $(wc -l < "$OUT/fls-live.txt") )) \$-files)"
if cmp -s "$OUT/vantor-paths.txt" "$OUT/fls-paths.txt"; then
    echo "paths: vantor lists the same folders and files as fls"
else
    echo "paths differ (< vantor only, > fls only; $OUT/*-paths.txt):" >&2
    diff "$OUT/vantor-paths.txt" "$OUT/fls-paths.txt" | head -20 >&2 || true
fi
if (( $(jq '[.entries[] | select(.warnings | length > 0)] | length' "$OUT/vantor.json") > 0 )); then
    echo "entries with warnings:" >&2
    jq -r '.entries[] | select(.warnings | length > 0) | "\(.path): \(.warnings | join("; "))"' "$OUT/vantor.json" | head >&2
fi

"$VANTOR" save --quiet "$IMG" --out "$SAVE_DIR/vantor" 2> "$OUT/vantor-save.err" ||
    { echo "vantor save exited $?:" >&2; tail -5 "$OUT/vantor-save.err" >&2; }
tsk_recover -e "$IMG" "$SAVE_DIR/tsk" > "$OUT/tsk.txt" 2>&1 || true
echo "vantor save: $(tail -1 "$OUT/vantor-save.err"); tsk_recover: $(tail -1 "$OUT/tsk.txt")"
manifest() {  # sha256 and path of every file below $1, leaving out TSK's $-files at the top
    (cd "$1" && find . -path './$*' -prune -o -type f -print0 |
        LC_ALL=C sort -z | xargs -0 -r sha256sum)
}
manifest "$SAVE_DIR/vantor" > "$OUT/vantor-saved.sha256"
manifest "$SAVE_DIR/tsk" > "$OUT/tsk-saved.sha256"
if cmp -s "$OUT/vantor-saved.sha256" "$OUT/tsk-saved.sha256"; then
    echo "saved trees: all $(wc -l < "$OUT/vantor-saved.sha256") files have the same paths and sha256 as tsk_recover's" \
        "(left out: tsk_recover's $(find "$SAVE_DIR/tsk" -mindepth 1 -maxdepth 1 -name '$*' | wc -l) \$-files)"
else
    echo "the saved trees differ ($OUT/*-saved.sha256; < vantor, > tsk_recover):" >&2
    diff "$OUT/vantor-saved.sha256" "$OUT/tsk-saved.sha256" | head -10 >&2 || true
fi
rm -rf "$SAVE_DIR/vantor" "$SAVE_DIR/tsk"

big_inode=$(awk -F'\t' -v p="$BIG" '$2 == p { sub(/^r\/r /, "", $1); sub(/:$/, "", $1); print $1 }' "$OUT/fls-live.txt")
[[ -n $big_inode ]] || { echo "fls does not list $BIG" >&2; exit 1; }
"$VANTOR" save --quiet "$IMG" --path "ROOT/$BIG" --out "$SAVE_DIR/one" 2> "$OUT/vantor-one.err" ||
    { echo "vantor save --path exited $?:" >&2; tail -5 "$OUT/vantor-one.err" >&2; }
icat "$IMG" "$big_inode" > "$SAVE_DIR/icat.bin"
want=$(sha256sum < "$SAVE_DIR/icat.bin" | cut -c1-64)
got=$(sha256sum < "$SAVE_DIR/one/${BIG##*/}" | cut -c1-64) || got=missing
if [[ $want == "$got" ]]; then
    echo "one large file: $BIG (catalog node $big_inode) has icat's sha256"
else
    echo "one large file: $BIG differs from icat's (vantor $got, icat $want)" >&2
fi
rm -rf "$SAVE_DIR/one" "$SAVE_DIR/icat.bin"

measure_mem() {  # peak RSS in KiB of one run of a command
    /usr/bin/time -o "$BENCH_DIR/time.txt" -f "%M" bash -c "$1" >/dev/null 2>&1 || true
    tail -1 "$BENCH_DIR/time.txt"
}
ls_cmd="'$VANTOR' ls -r --json --quiet '$IMG' > /dev/null"
fls_cmd="fls -r -p '$IMG' > /dev/null"
save_cmd="'$VANTOR' save --quiet '$IMG' --out '$SAVE_DIR/v'"
tsk_cmd="tsk_recover -e '$IMG' '$SAVE_DIR/t' > /dev/null"
one_cmd="'$VANTOR' save --quiet '$IMG' --path 'ROOT/$BIG' --out '$SAVE_DIR/v1'"
icat_cmd="icat '$IMG' $big_inode > '$SAVE_DIR/t1.bin'"
clean="rm -rf '$SAVE_DIR/v' '$SAVE_DIR/t' '$SAVE_DIR/v1' '$SAVE_DIR/t1.bin'"
mem=()
for cmd in "$ls_cmd" "$fls_cmd" "$save_cmd" "$tsk_cmd" "$one_cmd" "$icat_cmd"; do
    eval "$clean"
    mem+=("$(measure_mem "$cmd")")
done
eval "$clean"

hyperfine --warmup 1 --runs "$RUNS" --export-json "$BENCH_DIR/ls.json" \
    -n "vantor ls" "$ls_cmd" -n "fls" "$fls_cmd" >&2
hyperfine --warmup 1 --runs "$SAVE_RUNS" --export-json "$BENCH_DIR/save.json" --prepare "$clean" \
    -n "vantor save" "$save_cmd" -n "tsk_recover" "$tsk_cmd" >&2
hyperfine --warmup 1 --runs "$RUNS" --export-json "$BENCH_DIR/one.json" --prepare "$clean" \
    -n "vantor save" "$one_cmd" -n "icat" "$icat_cmd" >&2
eval "$clean"

python3 - "$BENCH_DIR" "$entries" "${mem[@]}" <<'PY'
import json, sys
d = sys.argv[1]
entries = int(sys.argv[2])
mem = list(map(int, sys.argv[3:9]))
tasks = [("listing (ls -r --json / fls -r -p)", "ls.json"),
         ("save all (save / tsk_recover -e)", "save.json"),
         ("one 400 MiB file (save --path / icat)", "one.json")]
print(f"{'task':<38} {'vantor s':>9} {'peer s':>8} {'ratio':>6} {'vantor KiB':>11} {'peer KiB':>9}")
for k, (task, name) in enumerate(tasks):
    a, b = json.load(open(f"{d}/{name}"))["results"]
    print(f"{task:<38} {a['median']:9.3f} {b['median']:8.3f} {a['median'] / b['median']:6.2f}"
          f" {mem[2 * k]:11d} {mem[2 * k + 1]:9d}")
per = mem[0] * 1024 / entries
print(f"vantor ls -r --json: {entries} entries, peak {mem[0]} KiB, {per:.0f} bytes per entry"
      f" ({'under' if per < 1024 else 'over'} the 1 KiB goal)")
PY
