#!/bin/bash
# Reading disk images through each container against the same work on the
# raw image, in one run, on a 2 GiB disk (an MBR and one ext4 volume holding a
# 1 GiB file of random bytes and 2,000 small files):
#  1. `vantor partitions --sweep --no-skip` (the sweep reads the whole disk;
#     without --no-skip it jumps over the volume it finds at the start);
#  2. `vantor save --path ROOT/big.bin` (the 1 GiB file);
# for the raw image, split raw (4 pieces), E01 (uncompressed, and deflate
# fast), VHD (fixed and dynamic), VHDX, VMDK (sparse) and qcow2 (plain and
# compressed), plus the peers' conversion of each container to raw
# (`ewfexport`, `qemu-img convert -O raw`) as the other yardstick.
# Prints the median wall times (hyperfine, warm page cache) and the ratios
# format/raw for both commands and vantor-save/peer-convert. The goal: the
# uncompressed formats within 1.5x of raw.
#
#   bench/bench_images.sh [VANTOR_BINARY]     (default: build/src/vantor)
#
# Needs mke2fs, sfdisk, ewfacquire/ewfexport (ewf-tools), qemu-img, hyperfine
# and python3; no root. The images are made once and kept in $BENCH_DIR
# (default /tmp/vantor-bench-images, about 14 GiB); saved and converted files
# go to $SAVE_DIR (default /dev/shm when it has 3 GiB free) and are removed.
# RUNS (default 3) sets the timed runs of each command.
set -euo pipefail
cd "$(dirname "$0")/.."

VANTOR=$(realpath "${1:-build/src/vantor}")
BENCH_DIR=${BENCH_DIR:-/tmp/vantor-bench-images}
RUNS=${RUNS:-3}
if [[ -z ${SAVE_DIR:-} ]]; then
    if (( $(df -k --output=avail /dev/shm | tail -1) > 3 * 1024 * 1024 )); then
        SAVE_DIR=/dev/shm/vantor-bench-images
    else
        SAVE_DIR=$BENCH_DIR/save
    fi
fi
[[ -x $VANTOR ]] || { echo "no vantor binary at $VANTOR (build first, or pass its path)" >&2; exit 1; }
for tool in mke2fs sfdisk ewfacquire ewfexport qemu-img hyperfine python3; do
    command -v "$tool" >/dev/null || { echo "missing $tool" >&2; exit 1; }
done
mkdir -p "$BENCH_DIR" "$SAVE_DIR"
trap 'rm -rf "$SAVE_DIR"' EXIT
RAW=$BENCH_DIR/disk.img

if [[ ! -f $RAW ]]; then
    echo "making the images in $BENCH_DIR (once, a few minutes)" >&2
    src=$BENCH_DIR/src
    rm -rf "$src" && mkdir -p "$src/small"
    head -c 1G /dev/urandom > "$src/big.bin"
    python3 - "$src/small" <<'PY'
import os, sys
for i in range(2000):
    open(os.path.join(sys.argv[1], f"f{i:04d}.txt"), "w").write(f"small file {i}\n" * (i % 50 + 1))
PY
    truncate -s 2G "$RAW.tmp"
    echo 'label: dos
start=2048, type=83' | sfdisk -q "$RAW.tmp"
    mke2fs -q -F -t ext4 -b 4096 -E offset=1048576 -d "$src" "$RAW.tmp" 2047M
    rm -rf "$src"
    mv "$RAW.tmp" "$RAW"
fi
make_image() {  # make_image NAME COMMAND...: runs the command once, when NAME is not there yet
    local name=$1; shift
    [[ -e $BENCH_DIR/$name ]] || { echo "  $name" >&2; "$@" >/dev/null; }
}
make_image disk.001 split -b 512M -d -a 3 --numeric-suffixes=1 "$RAW" "$BENCH_DIR/disk."
make_image plain.E01 ewfacquire -u -q -c none -S 7GiB -t "$BENCH_DIR/plain" "$RAW"
make_image fast.E01 ewfacquire -u -q -c deflate:fast -S 7GiB -t "$BENCH_DIR/fast" "$RAW"
make_image fixed.vhd qemu-img convert -f raw -O vpc -o subformat=fixed,force_size=on "$RAW" "$BENCH_DIR/fixed.vhd"
make_image dynamic.vhd qemu-img convert -f raw -O vpc -o force_size=on "$RAW" "$BENCH_DIR/dynamic.vhd"
make_image disk.vhdx qemu-img convert -f raw -O vhdx "$RAW" "$BENCH_DIR/disk.vhdx"
make_image disk.vmdk qemu-img convert -f raw -O vmdk "$RAW" "$BENCH_DIR/disk.vmdk"
make_image disk.qcow2 qemu-img convert -f raw -O qcow2 "$RAW" "$BENCH_DIR/disk.qcow2"
make_image compressed.qcow2 qemu-img convert -f raw -O qcow2 -c "$RAW" "$BENCH_DIR/compressed.qcow2"

# name, image, the peer's conversion to raw (empty for raw itself)
IMAGES=(
    "raw|disk.img|"
    "split raw|disk.001|cat $BENCH_DIR/disk.0* > $SAVE_DIR/conv.raw"
    "E01|plain.E01|ewfexport -u -q -f raw -t $SAVE_DIR/conv $BENCH_DIR/plain.E01"
    "E01 deflate|fast.E01|ewfexport -u -q -f raw -t $SAVE_DIR/conv $BENCH_DIR/fast.E01"
    "VHD fixed|fixed.vhd|qemu-img convert -O raw $BENCH_DIR/fixed.vhd $SAVE_DIR/conv.raw"
    "VHD dynamic|dynamic.vhd|qemu-img convert -O raw $BENCH_DIR/dynamic.vhd $SAVE_DIR/conv.raw"
    "VHDX|disk.vhdx|qemu-img convert -O raw $BENCH_DIR/disk.vhdx $SAVE_DIR/conv.raw"
    "VMDK|disk.vmdk|qemu-img convert -O raw $BENCH_DIR/disk.vmdk $SAVE_DIR/conv.raw"
    "qcow2|disk.qcow2|qemu-img convert -O raw $BENCH_DIR/disk.qcow2 $SAVE_DIR/conv.raw"
    "qcow2 compressed|compressed.qcow2|qemu-img convert -O raw $BENCH_DIR/compressed.qcow2 $SAVE_DIR/conv.raw"
)
cmds=()
for entry in "${IMAGES[@]}"; do
    IFS='|' read -r name image convert <<<"$entry"
    cmds+=(-n "sweep $name" "$VANTOR partitions $BENCH_DIR/$image --sweep --no-skip --quiet")
    cmds+=(-n "save $name" "$VANTOR save $BENCH_DIR/$image --volume 0 --path ROOT/big.bin --out $SAVE_DIR/out --quiet")
    [[ -n $convert ]] && cmds+=(-n "convert $name" "$convert")
done
hyperfine --warmup 1 --runs "$RUNS" --prepare "rm -rf $SAVE_DIR/out $SAVE_DIR/conv*" \
    --export-json "$BENCH_DIR/images.json" "${cmds[@]}" >&2

python3 - "$BENCH_DIR/images.json" <<'PY'
import json, sys
t = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
names = [k[len("sweep "):] for k in t if k.startswith("sweep ")]
print(f"{'format':18} {'sweep s':>8} {'/raw':>6} {'save s':>8} {'/raw':>6} {'convert s':>9} {'save/convert':>12}")
for n in names:
    sw, sv, conv = t[f"sweep {n}"], t[f"save {n}"], t.get(f"convert {n}")
    row = f"{n:18} {sw:8.2f} {sw / t['sweep raw']:6.2f} {sv:8.2f} {sv / t['save raw']:6.2f} "
    print(row + (f"{conv:9.2f} {sv / conv:12.2f}" if conv else f"{'-':>9} {'-':>12}"))
PY
