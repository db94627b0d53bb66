#!/bin/bash
# Signature recovery (`vantor carve` of a raw volume) against a plain
# sequential read, PhotoRec and foremost, all in the same run on the same
# image with a warm page cache. The image is SIZE_MB MiB of seeded noise with
# FILES real files written into it at sector starts (a quarter of them at
# 4 KiB starts, the rest at sector starts that are not 4 KiB ones), with noise
# gaps of varying size between them: copies, round-robin, of the complete
# files of the carving fixture (tests/fixtures/carve_mixed.img.zst and its
# manifest), taken out by offset and size and checked against their sha256.
# The commands timed:
#   cat       cat IMAGE > /dev/null
#   vantor    vantor carve IMAGE --start-sector 0 --fs RAW --out DIR --json --quiet
#             (without --size-mb the custom volume runs to the end of the image)
#   photorec  photorec /log /d DIR /cmd IMAGE partition_none,options,paranoid,
#                 keep_corrupted_file_no,fileopt,everything,enable,search
#             (every format it knows, the whole image as one unpartitioned
#             volume; it writes into DIR.1, DIR.2, ... 500 files in each, and
#             photorec.log into its working folder)
#   foremost  foremost -q -i IMAGE -o DIR   (-q looks at sector starts
#             only, as the other two do; on a 64 MiB try its default scan of
#             every byte took three times as long and gave back no more files
#             byte for byte)
# For each it prints the median wall time of RUNS runs (hyperfine when
# installed, else bash's clock around each run), the ratio to cat and
# vantor's to PhotoRec's (lower is better), the peak memory (GNU time's
# maximum RSS, from one more run whose output is the one counted), how many
# of the placed files came out byte for byte (a placement counts when a
# recovered file has its sha256; identical copies are matched as a
# multiset) and how many files the tool wrote in all. vantor's --json gives
# where each file was found, so for it the files found at the right position
# with the right size are counted too. Two goal lines close the output; they
# inform, they do not fail.
#
#   nice -n 10 bench/bench_carve.sh [VANTOR_BINARY]    (default: build/src/vantor)
#   SIZE_MB=64 FILES=40 RUNS=1 bench/bench_carve.sh    (a quick try)
#
# Settings: SIZE_MB (default 1024), FILES (500), SEED (20240611), RUNS (3),
# BENCH_DIR (/tmp/vantor-bench-carve), CARVE_ARGS (more arguments for vantor
# carve, e.g. "--signatures FILE"). Needs python3, zstd and GNU time; PhotoRec
# (Debian package testdisk) and foremost are compared when installed, and a
# missing one only drops its row. The image and its list of placements are
# made once, named by SIZE_MB, FILES, SEED and the fixture's manifest, and
# kept in $BENCH_DIR; the tools' output goes to $BENCH_DIR/out.
set -euo pipefail
cd "$(dirname "$0")/.."
renice -n 10 $$ >/dev/null 2>&1 || true   # the machine is shared

VANTOR=$(realpath "${1:-build/src/vantor}")
BENCH_DIR=${BENCH_DIR:-/tmp/vantor-bench-carve}
SIZE_MB=${SIZE_MB:-1024}
FILES=${FILES:-500}
SEED=${SEED:-20240611}
RUNS=${RUNS:-3}
read -r -a CARVE_EXTRA <<<"${CARVE_ARGS:-}"
FIXTURE=tests/fixtures/carve_mixed.img.zst
MANIFEST=tests/fixtures/carve_mixed.manifest.json

[[ -x $VANTOR ]] || { echo "no vantor binary at $VANTOR (build first, or pass its path)" >&2; exit 1; }
for tool in python3 zstd /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
[[ -f $FIXTURE && -f $MANIFEST ]] || { echo "missing $FIXTURE or $MANIFEST" >&2; exit 1; }
HAVE_PHOTOREC=0 HAVE_FOREMOST=0 HAVE_HYPERFINE=0
if command -v photorec >/dev/null; then HAVE_PHOTOREC=1; else
    echo "photorec not found (apt-get install testdisk): its row is skipped" >&2; fi
if command -v foremost >/dev/null; then HAVE_FOREMOST=1; else
    echo "foremost not found (apt-get install foremost): its row is skipped" >&2; fi
if command -v hyperfine >/dev/null; then HAVE_HYPERFINE=1; else
    echo "hyperfine not found: timing with bash's clock, $RUNS runs each" >&2; fi

mkdir -p "$BENCH_DIR"
BENCH_DIR=$(realpath "$BENCH_DIR")
# The manifest names the fixture's files: a new fixture makes a new image.
KEY=carve-${SIZE_MB}m-${FILES}f-${SEED}-$(sha256sum "$MANIFEST" | cut -c1-8)
IMG=$BENCH_DIR/$KEY.img
PLACED=$BENCH_DIR/$KEY.placements.json
OUT=$BENCH_DIR/out

if [[ ! -f $IMG || ! -f $PLACED ]]; then
    echo "making $IMG: $SIZE_MB MiB of noise, $FILES files (once)" >&2
    zstd -dc "$FIXTURE" > "$BENCH_DIR/fixture.img"
    python3 - "$BENCH_DIR/fixture.img" "$MANIFEST" "$IMG.tmp" "$PLACED.tmp" "$SIZE_MB" "$FILES" "$SEED" <<'PY'
import hashlib, json, random, sys
fixture, manifest, img, placed = sys.argv[1:5]
size_mb, files, seed = map(int, sys.argv[5:8])
size = size_mb << 20

# The files a carver should give back whole, checked before use.
blob = open(fixture, "rb").read()
objects = []
for o in json.load(open(manifest))["objects"]:
    if o["expect"] != "complete":
        continue
    data = blob[o["offset"]:o["offset"] + o["size"]]
    if hashlib.sha256(data).hexdigest() != o["sha256"]:
        sys.exit(f"{o['name']}: the fixture's bytes do not match the manifest's sha256")
    objects.append((o, data))
if not objects:
    sys.exit("the manifest lists no complete files")

rng = random.Random(seed)
chosen = [objects[i % len(objects)] for i in range(files)]
# Room for the noise between files, less what aligning them can take.
budget = size - sum(len(d) for _, d in chosen) - (files + 1) * 4096
if budget < (files + 1) * 512:
    sys.exit(f"{size_mb} MiB is too small for {files} files")
# Most gaps are long stretches of noise; one in five is only a few sectors,
# so that some files start soon after the end of the one before.
weights = [rng.uniform(0.2, 1.8) for _ in range(files + 1)]
short = [rng.random() < 0.2 for _ in range(files + 1)]
long_total = sum(w for w, s in zip(weights, short) if not s)
gaps = [rng.randint(1, 8) * 512 if s else int(budget * 0.98 * w / long_total)
        for w, s in zip(weights, short)]

placements, pos = [], 0
for i, (o, data) in enumerate(chosen):
    pos += gaps[i]
    if rng.random() < 0.25:
        pos = (pos + 4095) // 4096 * 4096
    else:
        # A sector start that is not a 4 KiB one: a carver looking at 4 KiB
        # blocks only would miss it.
        pos = (pos + 511) // 512 * 512
        if pos % 4096 == 0:
            pos += 512
    placements.append({"offset": pos, "size": len(data), "sha256": o["sha256"],
                       "type": o["type"], "name": o["name"]})
    pos += len(data)
if pos > size:
    sys.exit(f"the files do not fit in {size_mb} MiB")

with open(img, "wb") as f:
    noise = random.Random(seed + 1)
    left = size
    while left:
        n = min(left, 4 << 20)
        f.write(noise.randbytes(n))
        left -= n
    for p, (_, data) in zip(placements, chosen):
        f.seek(p["offset"])
        f.write(data)
json.dump({"sizeMb": size_mb, "files": files, "seed": seed, "placements": placements},
          open(placed, "w"), indent=1)
PY
    rm -f "$BENCH_DIR/fixture.img"
    mv "$PLACED.tmp" "$PLACED"
    mv "$IMG.tmp" "$IMG"
    echo "made in $SECONDS s" >&2
fi

cat "$IMG" > /dev/null   # warm the page cache for every command

# Each command as shell text, and what clears its output before a run. Each
# writes into $OUT/<name> (PhotoRec into photorec.1, photorec.2, ...).
q() { local s; s=$(printf '%q ' "$@"); printf '%s' "${s% }"; }
TOOLS=(cat vantor)
declare -A CMD PREP
CMD[cat]="cat $(q "$IMG") > /dev/null"
PREP[cat]=":"
CMD[vantor]="$(q "$VANTOR" carve "$IMG" --start-sector 0 --fs RAW --out "$OUT/vantor" --json --quiet "${CARVE_EXTRA[@]}") > $(q "$OUT/vantor.json")"
PREP[vantor]="rm -rf $(q "$OUT/vantor")"
if (( HAVE_PHOTOREC )); then
    TOOLS+=(photorec)
    # PhotoRec writes photorec.log into its working folder; its screen goes
    # to /dev/null (it needs no terminal with /cmd).
    CMD[photorec]="cd $(q "$OUT") && photorec /log /d $(q "$OUT/photorec") /cmd $(q "$IMG") partition_none,options,paranoid,keep_corrupted_file_no,fileopt,everything,enable,search > /dev/null"
    PREP[photorec]="rm -rf $(q "$OUT")/photorec.* $(q "$OUT/photorec.log")"
fi
if (( HAVE_FOREMOST )); then
    TOOLS+=(foremost)
    CMD[foremost]="foremost -q -i $(q "$IMG") -o $(q "$OUT/foremost") > /dev/null"
    PREP[foremost]="rm -rf $(q "$OUT/foremost")"
fi

rm -rf "$OUT" "$OUT.kept"
mkdir -p "$OUT"
declare -A RSS MEDIAN
for t in "${TOOLS[@]}"; do
    # One run for the output and the peak memory.
    bash -c "${PREP[$t]}"
    rc=0
    /usr/bin/time -o "$BENCH_DIR/time.txt" -f "%M" bash -c "exec 2> $(q "$OUT/$t.err"); ${CMD[$t]}" || rc=$?
    (( rc == 0 )) || { echo "$t exited $rc; last lines of its standard error:" >&2; tail -5 "$OUT/$t.err" >&2; }
    RSS[$t]=$(tail -1 "$BENCH_DIR/time.txt")
done

# The timed runs, after the output was kept aside for counting.
mv "$OUT" "$OUT.kept"
mkdir -p "$OUT"
for t in "${TOOLS[@]}"; do
    if (( HAVE_HYPERFINE )); then
        hyperfine -i --runs "$RUNS" --warmup 0 --export-json "$BENCH_DIR/$t.json" --prepare "${PREP[$t]}" \
            -n "$t" "${CMD[$t]}" >&2 || true
        MEDIAN[$t]=$(python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][0]["median"])' "$BENCH_DIR/$t.json")
    else
        times=()
        for _ in $(seq "$RUNS"); do
            bash -c "${PREP[$t]}"
            # Bash's clock, finer than GNU time's hundredths of a second.
            start=$EPOCHREALTIME
            bash -c "${CMD[$t]}" 2>/dev/null || true
            times+=("$(awk "BEGIN {print $EPOCHREALTIME - $start}")")
        done
        MEDIAN[$t]=$(printf '%s\n' "${times[@]}" | sort -g | awk '{a[NR] = $1} END {print (NR % 2) ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2}')
    fi
done
rm -rf "$OUT"
mv "$OUT.kept" "$OUT"

ROWS=()
for t in "${TOOLS[@]}"; do ROWS+=("$t=${MEDIAN[$t]}=${RSS[$t]}"); done
python3 - "$PLACED" "$OUT" "$FILES" "$SIZE_MB" "${ROWS[@]}" <<'PY'
import collections, glob, hashlib, json, os, sys
placed_path, out, files, size_mb = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
placements = json.load(open(placed_path))["placements"]
wanted = collections.Counter(p["sha256"] for p in placements)
# Where each tool wrote, and the files it writes that are not recovered ones.
dirs = {"vantor": [f"{out}/vantor"], "photorec": sorted(glob.glob(f"{out}/photorec.*")),
        "foremost": [f"{out}/foremost"]}
notes = {"vantor": lambda n: n == "report.json" or (n.startswith("report-") and n.endswith(".json")),
         "photorec": lambda n: n == "report.xml", "foremost": lambda n: n == "audit.txt"}

def sha256(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            h.update(block)
    return h.hexdigest()

def count(tool):
    got, total = collections.Counter(), 0
    for top in dirs[tool]:
        for folder, _, names in os.walk(top):
            for n in names:
                if not notes[tool](n):
                    got[sha256(os.path.join(folder, n))] += 1
                    total += 1
    missed = collections.Counter()
    for p in placements:
        if got[p["sha256"]]:
            got[p["sha256"]] -= 1
        else:
            missed[p["type"]] += 1
    return files - sum(missed.values()), total, missed

rows = {}
for arg in sys.argv[5:]:
    tool, median, rss = arg.split("=")
    exact, total, missed = count(tool) if tool in dirs else (None, None, None)
    rows[tool] = dict(median=float(median), rss=int(rss), exact=exact, total=total, missed=missed)

cat = rows["cat"]["median"]
pr = rows.get("photorec")
def ratio(a, b):
    return f"{a / b:.2f}" if b > 0 else "n/a"
print(f"{size_mb} MiB image, {files} files placed; median of the timed runs, warm page cache")
print(f"{'tool':<9} {'median s':>9} {'/cat':>7} {'/photorec':>10} {'peak MB':>8} {'byte-exact':>12} {'files out':>10}")
for tool, r in rows.items():
    exact = "" if r["exact"] is None else f"{r['exact']}/{files}"
    total = "" if r["total"] is None else str(r["total"])
    vs_pr = ratio(r["median"], pr["median"]) if pr and tool == "vantor" else ""
    print(f"{tool:<9} {r['median']:9.3f} {ratio(r['median'], cat):>7} {vs_pr:>10} {r['rss'] / 1024:8.1f}"
          f" {exact:>12} {total:>10}")

# What each tool did not give back byte for byte, by type.
for tool, r in rows.items():
    if r["missed"]:
        print(f"{tool} missed: " + ", ".join(f"{t} {n}" for t, n in sorted(r["missed"].items())))

# vantor says where it found each file: the placements it found at their own
# position with their own size.
try:
    found = {(f["position"], f["size"]) for f in json.load(open(f"{out}/vantor.json"))["files"]}
    at_place = sum((p["offset"], p["size"]) in found for p in placements)
    print(f"vantor --json: {len(found)} files listed, {at_place}/{files} at a placement's position with its size")
except (OSError, ValueError, KeyError, TypeError) as e:
    print(f"vantor --json could not be read: {e}")

v = rows["vantor"]
print(f"goal: vantor within 2x of cat: {'yes' if v['median'] <= 2 * cat else 'no'}"
      f" (vantor/cat {ratio(v['median'], cat)})")
if pr:
    met = pr["median"] >= 5 * v["median"] and v["exact"] >= pr["exact"]
    print(f"goal: vantor at least 5x faster than PhotoRec with at least its byte-exact count:"
          f" {'yes' if met else 'no'} (PhotoRec/vantor {ratio(pr['median'], v['median'])},"
          f" byte-exact vantor {v['exact']}, PhotoRec {pr['exact']})")
else:
    print("goal: vantor at least 5x faster than PhotoRec with at least its byte-exact count: not measured (no photorec)")
PY
