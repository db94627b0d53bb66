#!/bin/bash
# The NTFS deep mode on a 2 GiB volume of 50,000 small files in 212 nested
# folders plus four large files (about 1.5 GiB of seeded pseudo-random data),
# and a copy of it with the MFT's first 16 records and $MFTMirr zeroed: the
# case the deep mode exists for. Measures in one run, warm page cache:
#  1. `cat DAMAGED > /dev/null`, the baseline every ratio is taken against;
#  2. `vantor ls DAMAGED --mode deep -r --json` (the goal: within 1.5x cat);
#  3. `vantor candidates --max 3` on the damaged copy and on the intact image;
#  4. `vantor ls IMAGE -r --json` (standard mode, intact image) and TSK's
#     `fls -r -p` on the intact image, for reference;
#  5. the deep listing's peak RSS per entry it listed, and the peak RSS of a
#     deep listing of a damaged volume of the same size with 1,000 files
#     (memory should follow what is kept, not the size of the disk).
# Prints a table: task, median seconds (hyperfine), ratio to cat, peak RSS
# KiB (GNU time). It also checks, in the same run, that the deep listing of
# the damaged copy lists the same paths as the standard listing of the intact
# image, leaving out records 0-15 and what lived under $Extend (the zeroing
# removed them), and exits 1 when they differ. When the deep listing is
# slower than 1.5x cat (or PROFILE=1), it profiles it with perf and prints
# where the time goes (PROFILE=0: never).
#
#   bench/bench_ntfs_deep.sh [VANTOR_BINARY]     (default: build/src/vantor)
#
# Needs root (the volumes are filled through an ntfs-3g FUSE mount), mkntfs,
# ntfs-3g, ntfsinfo, libfaketime, fls/fsstat, hyperfine, jq, python3, GNU
# time, and perf for the profile. The images (three of 2 GiB, sparse) are
# made once and kept in $BENCH_DIR (default /tmp/vantor-bench-ntfs-deep);
# making them takes a few minutes. mkntfs -T and a frozen libfaketime clock for ntfs-3g
# make the same bytes each time. RUNS (default 5) sets the timed runs of each
# command; everything runs under `nice -n $NICENESS` (default 10).
set -euo pipefail
if [[ -z ${VANTOR_BENCH_NICED:-} ]]; then
    VANTOR_BENCH_NICED=1 exec nice -n "${NICENESS:-10}" "$0" "$@"
fi
cd "$(dirname "$0")/.."

VANTOR=$(realpath "${1:-build/src/vantor}")
BENCH_DIR=${BENCH_DIR:-/tmp/vantor-bench-ntfs-deep}
IMG=$BENCH_DIR/ntfs-2g-50k.img              # intact
DAMAGED=$BENCH_DIR/ntfs-2g-50k-damaged.img  # records 0-15 and $MFTMirr zeroed
FEW=$BENCH_DIR/ntfs-2g-1k-damaged.img       # 1,000 files, the same damage
MNT=$BENCH_DIR/mnt
OUT=$BENCH_DIR/out
RUNS=${RUNS:-5}
PROFILE=${PROFILE:-auto}
FAKE_TIME='2024-05-01 12:00:00'

[[ -x $VANTOR ]] || { echo "no vantor binary at $VANTOR (build first, or pass its path)" >&2; exit 1; }
for tool in mkntfs ntfs-3g ntfsinfo fls fsstat hyperfine jq python3 /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
(( EUID == 0 )) || { echo "needs root (ntfs-3g mounts)" >&2; exit 1; }
if [[ -z ${FAKETIME_LIB:-} ]]; then
    for FAKETIME_LIB in /usr/lib/*/faketime/libfaketime.so.1 /usr/lib*/faketime/libfaketime.so.1; do
        [[ -f $FAKETIME_LIB ]] && break
    done
fi
[[ -f $FAKETIME_LIB ]] || { echo "no libfaketime.so.1 (set FAKETIME_LIB)" >&2; exit 1; }
mkdir -p "$BENCH_DIR" "$MNT"
NTFS3G_PID=""
trap 'mountpoint -q "$MNT" && umount "$MNT"; [[ -n $NTFS3G_PID ]] && wait "$NTFS3G_PID"; true' EXIT

# make_volume FILE TOPS SUBS PER_FOLDER SEED: a 2 GiB NTFS volume with
# tree/dTT/sSS folders of PER_FOLDER small files each, and the large files.
make_volume() {
    local file=$1
    rm -f "$file"
    truncate -s 2G "$file"
    mkntfs -Q -F -q -T -L BENCH "$file" > "$BENCH_DIR/mkntfs.log" 2>&1 ||
        { cat "$BENCH_DIR/mkntfs.log" >&2; exit 1; }
    # ntfs-3g in the foreground, its clock frozen by libfaketime (the
    # faketime wrapper never returns once ntfs-3g is a daemon).
    LD_PRELOAD=$FAKETIME_LIB FAKETIME=$FAKE_TIME ntfs-3g -o noatime,no_detach "$file" "$MNT" &
    NTFS3G_PID=$!
    for _ in $(seq 100); do mountpoint -q "$MNT" && break; sleep 0.1; done
    mountpoint -q "$MNT" || { echo "ntfs-3g did not mount $file" >&2; exit 1; }
    python3 - "$MNT" "$2" "$3" "$4" "$5" <<'PY'
import os, random, sys
root = sys.argv[1]
tops, subs, per, seed = map(int, sys.argv[2:6])
rnd = random.Random(seed)
# Short, long and a few non-ASCII names; sizes from a few bytes (resident in
# the MFT record) to 12 KiB; seeded random contents.
names = ["f{n:06d}", "report-{n:06d}.txt", "file-{n:06d}-with-a-longer-name.data",
         "caf\u00e9-{n:06d}.txt", "\u65e5\u672c-{n:06d}.txt", "\u00c5ngstr\u00f6m-{n:06d}.dat"]
os.makedirs(f"{root}/big")
# One large file is written a MiB at a time between the small files, so
# it ends up in pieces between them.
pieces = open(f"{root}/big/pieces-256m.bin", "wb")
total = tops * subs * per
every = max(1, total // 256)
written = 0
n = 0
for top in range(tops):
    for sub in range(subs):
        folder = f"{root}/tree/d{top:02d}/s{sub:02d}"
        os.makedirs(folder)
        for i in range(per):
            kind = n % 3 if n % 100 else 3 + (n // 100) % 3
            size = rnd.randrange(5, 700) if n % 3 == 0 else rnd.randrange(700, 12288)
            with open(f"{folder}/{names[kind].format(n=n)}", "wb") as f:
                f.write(rnd.randbytes(size))
            n += 1
            if n % every == 0 and written < 256:
                pieces.write(rnd.randbytes(1 << 20)); pieces.flush()
                written += 1
while written < 256:
    pieces.write(rnd.randbytes(1 << 20)); written += 1
pieces.close()
# The others written in one go each (contiguous where the free space allows).
for name, mib in (("random-512m.bin", 512), ("random-384m.bin", 384)):
    with open(f"{root}/big/{name}", "wb") as f:
        for _ in range(mib):
            f.write(rnd.randbytes(1 << 20))
with open(f"{root}/big/pattern-128m.bin", "wb") as f:
    for i in range(128):
        f.write(i.to_bytes(4, "little") * (1 << 18))
PY
    sync
    umount "$MNT"
    wait "$NTFS3G_PID"   # every write is in the image once ntfs-3g has exited
    NTFS3G_PID=""
}

# mft_layout FILE: "MFT_LCN CLUSTER RECORD MIRROR_LCN MIRROR_RECORDS" from
# ntfsinfo, checked against fsstat's and the "FILE" signatures there.
mft_layout() {
    local info fs mft cluster record mirr mirr_records
    info=$(ntfsinfo -m "$1" 2>/dev/null)
    fs=$(fsstat "$1")
    field() { awk -F': *' -v k="$2" '$1 ~ k { print $2; exit }' <<< "$1"; }
    mft=$(field "$info" 'LCN of Data Attribute for FILE_MFT$')
    cluster=$(field "$info" '^[[:space:]]*Cluster Size$')
    record=$(field "$info" 'MFT Record Size')
    mirr=$(field "$info" 'LCN of Data Attribute for File_MFTMirr')
    mirr_records=$(field "$info" 'FILE_MFTMirr Size')
    [[ $mft == "$(field "$fs" '^First Cluster of MFT$')" && $mirr == "$(field "$fs" '^First Cluster of MFT Mirror$')" ]] ||
        { echo "ntfsinfo and fsstat disagree on where \$MFT and \$MFTMirr are" >&2; exit 1; }
    for at in $((mft * cluster)) $((mirr * cluster)); do
        [[ $(dd if="$1" bs=1 skip="$at" count=4 status=none) == FILE ]] ||
            { echo "no MFT record at byte $at of $1" >&2; exit 1; }
    done
    echo "$mft $cluster $record $mirr $mirr_records"
}

# damage FILE: zeroes the MFT's first 16 records and $MFTMirr.
damage() {
    local mft cluster record mirr mirr_records
    read -r mft cluster record mirr mirr_records < <(mft_layout "$1")
    dd if=/dev/zero of="$1" bs="$record" seek=$((mft * cluster / record)) count=16 conv=notrunc status=none
    dd if=/dev/zero of="$1" bs="$record" seek=$((mirr * cluster / record)) count="$mirr_records" \
        conv=notrunc status=none
}

if [[ ! -f $IMG || ! -f $DAMAGED ]]; then
    echo "making $IMG: 50,000 small files in 212 folders, 4 large files (once, a few minutes)" >&2
    make_volume "$IMG.tmp" 10 20 250 20240501
    cp --sparse=always "$IMG.tmp" "$DAMAGED.tmp"
    damage "$DAMAGED.tmp"
    mv "$IMG.tmp" "$IMG"
    mv "$DAMAGED.tmp" "$DAMAGED"
fi
if [[ ! -f $FEW ]]; then
    echo "making $FEW: 1,000 small files in 10 folders, the same large files, the same damage (once)" >&2
    make_volume "$FEW.tmp" 5 2 100 20240502
    damage "$FEW.tmp"
    mv "$FEW.tmp" "$FEW"
fi

read -r mft cluster record mirr mirr_records < <(mft_layout "$IMG")
echo "volume: $IMG, $(stat -c %s "$IMG") bytes, $cluster-byte clusters, $record-byte MFT records;" \
    "zeroed in $DAMAGED: records 0-15 at cluster $mft, \$MFTMirr ($mirr_records records) at cluster $mirr"

cat "$IMG" "$DAMAGED" "$FEW" > /dev/null   # warm the page cache for every command

# One untimed run of each listing, to check what they list.
rm -rf "$OUT"; mkdir -p "$OUT"
"$VANTOR" ls "$IMG" -r --json --quiet > "$OUT/standard.json" 2> "$OUT/standard.err" ||
    echo "vantor ls (standard) exited $?: $(head -3 "$OUT/standard.err")" >&2
"$VANTOR" ls "$DAMAGED" --mode deep -r --json --quiet > "$OUT/deep.json" 2> "$OUT/deep.err" ||
    echo "vantor ls --mode deep exited $?: $(head -3 "$OUT/deep.err")" >&2
"$VANTOR" ls "$FEW" --mode deep -r --json --quiet > "$OUT/deep-few.json" 2> "$OUT/deep-few.err" ||
    echo "vantor ls --mode deep (1,000 files) exited $?: $(head -3 "$OUT/deep-few.err")" >&2
"$VANTOR" candidates "$DAMAGED" --max 3 > "$OUT/candidates-damaged.txt" 2>&1 || true
"$VANTOR" candidates "$IMG" --max 3 > "$OUT/candidates-intact.txt" 2>&1 || true
fls -r -p "$IMG" > "$OUT/fls.txt"
entries=$(jq '.entries | length' "$OUT/deep.json")
few_entries=$(jq '.entries | length' "$OUT/deep-few.json")
ncand_damaged=$(grep -c '^MFT_ENTRY' "$OUT/candidates-damaged.txt" || true)
ncand_intact=$(grep -c '^MFT_ENTRY' "$OUT/candidates-intact.txt" || true)
echo "candidates --max 3: $ncand_damaged on the damaged copy, $ncand_intact on the intact image"
echo "fls -r -p: $(wc -l < "$OUT/fls.txt") entries;" \
    "deep listing warnings: $(sort -u "$OUT/deep.err" | head -3 | tr '\n' ' ')"

check_ok=1
python3 - "$OUT/standard.json" "$OUT/deep.json" "$OUT/deep-few.json" > "$OUT/check.txt" <<'PY' || check_ok=0
import json, sys
std = json.load(open(sys.argv[1]))["entries"]
deep = json.load(open(sys.argv[2]))["entries"]
few = json.load(open(sys.argv[3]))["entries"]
ORPHANS = "ROOT/ORPHAN_ENTRY"

def kept(entries, drop_ids):
    rows = {e["path"]: e for e in entries if e["id"] not in drop_ids}
    # The folder of entries whose parent is lost is the reader's own, and
    # compared only when something is in it.
    if ORPHANS in rows and not any(p.startswith(ORPHANS + "/") for p in rows):
        del rows[ORPHANS]
    return rows

# What the zeroing removed: records 0-15, and what lived under $Extend (its
# entries now have no parent and are listed under the orphans' folder).
gone = {e["id"] for e in std if e["id"] < 16 or e["path"].startswith("ROOT/$Extend/")}
a, b = kept(std, gone), kept(deep, gone)
print(f"standard (intact): {len(std)} entries, {len(a)} compared;"
      f" deep (damaged): {len(deep)} entries, {len(b)} compared"
      f" ({sum(e['folder'] for e in a.values())} folders,"
      f" {sum(not e['folder'] for e in a.values())} files,"
      f" {sum(e['size'] for e in a.values() if not e['folder']) / 2**30:.2f} GiB in files)")
rows = lambda d: {(e["folder"], e["deleted"], p) for p, e in d.items()}
only_std, only_deep = sorted(rows(a) - rows(b)), sorted(rows(b) - rows(a))
ok = not only_std and not only_deep
for label, lst in (("only in the standard listing", only_std), ("only in the deep listing", only_deep)):
    if lst:
        print(f"{label}: {len(lst)}, e.g. " + "; ".join(p for _, _, p in lst[:5]))
# Beyond the paths: the same record numbers and sizes.
same = a.keys() & b.keys()
diff = [p for p in same if (a[p]["id"], a[p]["size"]) != (b[p]["id"], b[p]["size"])]
if diff:
    print(f"WARNING: {len(diff)} paths with another record number or size, e.g. " + "; ".join(sorted(diff)[:3]))
else:
    print(f"all {len(same)} paths listed by both have the same record numbers and sizes")
print(f"deep listing of the 1,000-file volume: {len(few)} entries,"
      f" {sum(1 for e in few if not e['folder'])} files")
sys.exit(0 if ok else 1)
PY
if (( check_ok )); then
    echo "check: the deep listing of the damaged copy lists the same paths as the standard one (records 0-15 and \$Extend left out)"
    cat "$OUT/check.txt"
else
    echo "CHECK FAILED: the deep listing of the damaged copy differs from the standard listing of the intact image" >&2
    cat "$OUT/check.txt" >&2
fi

# The commands, by row of the table.
names=("cat (baseline)" "deep ls, damaged" "candidates, damaged" "candidates, intact"
       "standard ls, intact" "fls -r -p, intact" "deep ls, 1k files")
cmds=("cat '$DAMAGED' > /dev/null"
      "'$VANTOR' ls '$DAMAGED' --mode deep -r --json --quiet > /dev/null"
      "'$VANTOR' candidates '$DAMAGED' --max 3 > /dev/null 2>&1"
      "'$VANTOR' candidates '$IMG' --max 3 > /dev/null 2>&1"
      "'$VANTOR' ls '$IMG' -r --json --quiet > /dev/null"
      "fls -r -p '$IMG' > /dev/null"
      "'$VANTOR' ls '$FEW' --mode deep -r --json --quiet > /dev/null")
mem=()
for cmd in "${cmds[@]}"; do
    /usr/bin/time -o "$BENCH_DIR/time.txt" -f "%M" bash -c "$cmd" >/dev/null 2>&1 || true
    mem+=("$(tail -1 "$BENCH_DIR/time.txt")")
done
hf=()
for k in "${!cmds[@]}"; do hf+=(-n "${names[k]}" "${cmds[k]}"); done
hyperfine --warmup 1 --runs "$RUNS" --export-json "$BENCH_DIR/times.json" "${hf[@]}" >&2

python3 - "$BENCH_DIR/times.json" "$BENCH_DIR/deep-ratio.txt" "$entries" "$few_entries" "${mem[@]}" <<'PY'
import json, sys
res = json.load(open(sys.argv[1]))["results"]
entries, few_entries = int(sys.argv[3]), int(sys.argv[4])
mem = list(map(int, sys.argv[5:]))
cat = res[0]["median"]
out = sys.stdout
print(f"{'task':<22} {'median s':>9} {'/ cat':>6} {'peak RSS KiB':>13}", file=out)
for r, m in zip(res, mem):
    print(f"{r['command']:<22} {r['median']:9.3f} {r['median'] / cat:6.2f} {m:13d}", file=out)
deep = res[1]["median"] / cat
print(f"deep ls / cat: {deep:.2f} ({'within' if deep <= 1.5 else 'over'} the 1.5x goal)", file=out)
print(f"deep ls memory: {mem[1]} KiB for {entries} entries = {mem[1] * 1024 / entries:.0f} bytes per entry;"
      f" 1,000-file volume of the same size: {mem[6]} KiB for {few_entries} entries"
      f" (ratio {mem[1] / mem[6]:.1f} for {entries / few_entries:.0f}x the entries;"
      f" {(mem[1] - mem[6]) * 1024 / (entries - few_entries):.0f} bytes per extra entry)", file=out)
open(sys.argv[2], "w").write(f"{deep:.3f}\n")
PY
deep_ratio=$(cat "$BENCH_DIR/deep-ratio.txt")

if [[ $PROFILE == 1 ]] || { [[ $PROFILE == auto ]] && awk "BEGIN{exit !($deep_ratio > 1.5)}"; }; then
    if command -v perf >/dev/null; then
        echo "profile of the deep listing (perf, $OUT/perf.data):"
        perf record -q -F 2999 --call-graph dwarf,16384 -o "$OUT/perf.data" -- \
            "$VANTOR" ls "$DAMAGED" --mode deep -r --json --quiet > /dev/null 2>&1
        perf report -i "$OUT/perf.data" --no-children --sort dso,symbol -g none --percent-limit 1 --stdio \
            2>/dev/null | grep -v -e '^#' -e '^$' | sed 's/[[:space:]-]*$//' > "$OUT/perf-self.txt"
        perf report -i "$OUT/perf.data" --children --sort symbol -g none --percent-limit 1 --stdio \
            2>/dev/null | grep 'vantor::' | grep -v -e '(inlined)' -e 'ScanRun' | sed 's/[[:space:]-]*$//' \
            > "$OUT/perf-children.txt"
        echo "self time (% of samples):"; head -12 "$OUT/perf-self.txt"
        echo "vantor functions with their callees (% with callees, % self):"; head -12 "$OUT/perf-children.txt"
    else
        echo "no perf: not profiled" >&2
    fi
fi

(( check_ok )) || { echo "CHECK FAILED (see above and $OUT/check.txt)" >&2; exit 1; }
