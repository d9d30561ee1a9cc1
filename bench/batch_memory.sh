#!/usr/bin/env bash
# The batch tool's memory budget, measured: 15 solid 16384 x 16384 16-bit grey
# PNGs (about 530 KB each, 512 MiB of one-channel pixels each at full size) at default
# settings, then 15 at once (-j 15) within the default and smaller budgets; the
# peak resident set of each run is printed beside its budget and must stay
# below it, or, for a budget smaller than one conversion, below what one file
# converted alone holds (such an input runs alone). Then one such file under a
# 4 GiB address-space limit: converted with maps of its own size, or refused
# with "not enough memory", never a success with wrong maps.
#
#   bench/batch_memory.sh [BUILD_DIR]      (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
tool=$(cd "${1:-$root/build}" && pwd)/bin/vuredare-batch
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 - "$work/in" <<'PY'
import os, struct, sys, zlib
side, folder = 16384, sys.argv[1]
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
deflate = zlib.compressobj(9)
row = b'\0' + b'\x80\x00' * side  # filter byte, then mid grey in 16 bits
idat = b''.join(deflate.compress(row) for _ in range(side)) + deflate.flush()
png = (b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', side, side, 16, 0, 0, 0, 0))
       + chunk(b'IDAT', idat) + chunk(b'IEND', b''))
os.makedirs(folder)
for i in range(15):
    open(os.path.join(folder, 'bomb%02d.png' % i), 'wb').write(png)
PY

half_of_memory_kb=$(awk '/MemTotal/ { print int($2 / 2) }' /proc/meminfo)
failed=0
# What one of them holds converted alone, with a tenth for the noise of the
# allocator and the driver and 128 MiB for what the pools of fifteen threads
# keep from one conversion to the next: the most a budget smaller than that
# may see.
alone_kb=0
kept_between_kb=$((128 * 1024))
# Runs the tool on the 15 files; prints the peak beside the budget.
measure() {
    local budget_kb=$1; shift
    rm -rf "$work/out"
    /usr/bin/time -f '%M %e' -o "$work/time" "$tool" "$@" --out "$work/out" "$work/in" 2>"$work/err" >/dev/null ||
        { cat "$work/err"; failed=1; }
    read -r peak_kb seconds <"$work/time"
    local verdict=ok allowed_kb=$((budget_kb > alone_kb ? budget_kb : alone_kb))
    if ((peak_kb > allowed_kb)); then verdict=OVER; failed=1; fi
    printf '%-26s budget %6d MiB  peak RSS %6d MiB  %6.1f s  %s\n' "${*:-default settings}" \
        $((budget_kb / 1024)) $((peak_kb / 1024)) "$seconds" "$verdict"
}
rm -rf "$work/out"
/usr/bin/time -f '%M' -o "$work/time" "$tool" --out "$work/out" "$work/in/bomb00.png" >/dev/null 2>"$work/err" ||
    { cat "$work/err"; failed=1; }
alone_kb=$(($(cat "$work/time") * 11 / 10 + kept_between_kb))
printf '%-26s peak RSS %6d MiB\n' "one file alone" $(((alone_kb - kept_between_kb) * 10 / 11 / 1024))
measure "$half_of_memory_kb"
measure "$half_of_memory_kb" -j 15
for mib in 2048 512 256; do
    measure $((mib * 1024)) -j 15 --memory "$mib"
done

# One file under a 4 GiB address-space limit.
rm -rf "$work/out"
status=0
prlimit --as=$((4 << 30)) "$tool" --json --out "$work/out" "$work/in/bomb00.png" >"$work/report.json" 2>/dev/null ||
    status=$?
python3 - "$work/report.json" "$status" <<'PY' || failed=1
import json, sys
report, status = json.load(open(sys.argv[1])), int(sys.argv[2])
entry = report['files'][0]
if entry['ok']:
    sizes = {(m['width'], m['height']) for m in entry['outputs']}
    assert status == 0 and sizes == {(16384, 16384)}, (status, sizes)
    print('4 GiB address space        converted, maps of 16384 x 16384, exit 0')
else:
    assert status == 1 and 'not enough memory' in entry['error'], (status, entry)
    print('4 GiB address space        refused: %s, exit %d' % (entry['error'], status))
PY
exit "$failed"
