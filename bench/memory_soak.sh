#!/bin/sh
# The memory soak: the mixed load (bench_deskserver's MixedLoad, 4 clients: logins, listings,
# folders, edits, uploads, sends) on one deskserver for SECONDS, with the server's resident
# memory every STEP seconds. With heaptrack installed the server runs under its allocation
# recorder, and the record gives the heap in use over the run and what the allocating places
# still held when the server stopped: a heap that climbs with the work done is a leak or an
# unbounded cache, one that levels off is a bounded cache filling.
#
#   bench/memory_soak.sh BENCH_DESKSERVER DESKSERVER SECONDS [STEP] [OUT]
#
# BENCH_DESKSERVER is build/bench/bench/bench_deskserver (the bench preset); DESKSERVER the
# server to measure (any build: a debug one names its allocating places best). OUT (a new
# temporary folder unless given) keeps the load's report lines (load.json), the heap record
# (heap.zst) and the summaries printed at the end. HEAPTRACK=0 measures without the recorder.
set -eu
bench=${1:?usage: bench/memory_soak.sh BENCH_DESKSERVER DESKSERVER SECONDS [STEP] [OUT]}
server=${2:?usage: bench/memory_soak.sh BENCH_DESKSERVER DESKSERVER SECONDS [STEP] [OUT]}
seconds=${3:?usage: bench/memory_soak.sh BENCH_DESKSERVER DESKSERVER SECONDS [STEP] [OUT]}
step=${4:-60}
out=${5:-$(mktemp -d /tmp/vell-memsoak-XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
server=$(cd "$(dirname "$server")" && pwd)/$(basename "$server")

# heaptrack's own parts, found beside its script as the script itself finds them.
parts=$(dirname "$(command -v heaptrack || echo /usr/bin/heaptrack)")/../lib/heaptrack
preload=$parts/libheaptrack_preload.so
interpret=$parts/libexec/heaptrack_interpret
record=${HEAPTRACK:-1}
[ -f "$preload" ] && [ -x "$interpret" ] && command -v zstd > /dev/null || record=0

# The load starts the server more than once (the post office's first start, then the measured
# one): each start through this wrapper gets its own record, heap-<pid>.zst.
wrapper=$out/deskserver
if [ "$record" = 1 ]; then
  cat > "$wrapper" << EOF
#!/bin/sh
fifo=$out/fifo-\$\$
mkfifo "\$fifo"
"$interpret" < "\$fifo" | zstd -q -c > "$out/heap-\$\$.zst" &
LD_PRELOAD=$preload DUMP_HEAPTRACK_OUTPUT="\$fifo" exec "$server" "\$@"
EOF
else
  printf '#!/bin/sh\nexec "%s" "$@"\n' "$server" > "$wrapper"
fi
chmod +x "$wrapper"

VELL_DESKSERVER=$wrapper VELL_MIXED_SECONDS=$seconds VELL_MIXED_REPORT_S=$step \
  "$bench" --benchmark_filter='MixedLoad/before:0/clients:4/' > "$out/load.json" 2> "$out/load.err" || true
sleep 2  # the recorder's reader finishes the record once the server is gone
rm -f "$out"/fifo-*

echo "resident memory of the server (seconds, operations acknowledged, KB):"
sed -n 's/.*"elapsed_s":\([0-9]*\).*"acknowledged":\([0-9]*\).*"resident_kb":\([0-9]*\).*/\1 \2 \3/p' "$out/load.json"
grep -h '"clean"' "$out/load.err" | head -n 1 || true
[ "$record" = 1 ] || exit 0
# The measured server's record is the largest.
heap=$(ls -S "$out"/heap-*.zst | head -n 1)
mv "$heap" "$out/heap.zst"
rm -f "$out"/heap-*.zst
heaptrack_print -f "$out/heap.zst" --print-massif "$out/heap.massif" --print-peaks 0 --print-allocators 0 \
  --print-temporary 0 --print-leaks 1 -n 12 > "$out/heap.txt" 2>&1 || true
echo "heap in use over the run (seconds, bytes), from the record:"
awk -v step="$step" '/^time=/ { sub("time=", ""); t = $0 }
  /^mem_heap_B=/ { sub("mem_heap_B=", ""); last = int(t) " " $0; if (int(t / step) > shown) { print last; shown = int(t / step) } }
  END { print last }' "$out/heap.massif"
echo "held at the end, by allocating place (the largest first):"
sed -n '/^MEMORY LEAKS/,$p' "$out/heap.txt" | grep -E '^[0-9.]+[KMG]? leaked|^  *[A-Za-z_].*[(]|^ *at ' | head -n 80
echo "(all in $out)"
