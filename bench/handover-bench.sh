#!/bin/bash
# A later start of the desktop program handing its request to the running instance, against the aim of 30 ms:
#   handover-bench.sh CLIENT [RUNS]
# The running instance is started offscreen in a temporary home of its own; each later start `client -sign FILE`
# is timed from its start to its end (wall clock, RUNS times, default 50). Beside it: the same shell starting
# `/bin/true` (what starting any program costs here) and the aim. Figures are the median, the 90th percentile and the
# maximum in milliseconds, and how many objects a start maps (the program and the shared libraries the loader maps
# for it). With EARLIER_CLIENT naming another build of the program (an earlier version), its later starts hand their
# requests to the same running instance and are printed beside ours.
set -eu
CLIENT="$(readlink -f "$1")"
RUNS="${2:-50}"
AIM_MS=30
T="$(mktemp -d)"
FIRST=""
cleanup() {
  if [ -n "$FIRST" ]; then
    kill "$FIRST" 2>/dev/null || true
    wait "$FIRST" 2>/dev/null || true
  fi
  rm -rf "$T"
}
trap cleanup EXIT
export HOME="$T/home" XDG_CONFIG_HOME="$T/config" XDG_DATA_HOME="$T/data" XDG_CACHE_HOME="$T/cache"
export CAPI_HOME="$T/capi" CAPI_MACHINE_HOME="$T/capi-machine" TMPDIR="$T/tmp" XDG_RUNTIME_DIR="$T/run"
export QT_QPA_PLATFORM=offscreen NIMBO_UPDATER=/bin/false
mkdir -p "$HOME" "$XDG_CONFIG_HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$TMPDIR"
mkdir -m 700 "$XDG_RUNTIME_DIR"
echo document > "$T/a.txt"

"$CLIENT" > "$T/first.log" 2>&1 &
FIRST=$!
for _ in $(seq 400); do
  [ -S "$XDG_RUNTIME_DIR/Nimbo.sign" ] && break
  sleep 0.05
done
[ -S "$XDG_RUNTIME_DIR/Nimbo.sign" ] || { echo "the running instance did not come up" >&2; exit 1; }
sleep 1

# Prints "median p90 max" in milliseconds of RUNS runs of the command.
measure() {
  local times=()
  for _ in $(seq "$RUNS"); do
    local start=$EPOCHREALTIME
    "$@" > /dev/null 2>&1
    local end=$EPOCHREALTIME
    times+=("$start $end")
  done
  printf '%s\n' "${times[@]}" | awk '{ printf "%.3f\n", ($2 - $1) * 1000 }' | sort -n |
    awk '{ v[NR] = $1 } END { printf "%7.1f %7.1f %7.1f", v[int((NR + 1) / 2)], v[int(NR * 0.9 + 0.5)], v[NR] }'
}

EARLIER="${EARLIER_CLIENT:+$(readlink -f "$EARLIER_CLIENT")}"
ours=$(measure "$CLIENT" -sign "$T/a.txt")
[ -z "$EARLIER" ] || earlier=$(measure "$EARLIER" -sign "$T/a.txt")
floor=$(measure /bin/true)
kill -0 "$FIRST" 2>/dev/null || { echo "the running instance ended during the runs" >&2; exit 1; }
objects() { ldd "$1" | grep -cv 'linux-vdso'; }
printf '%-34s %7s %7s %7s %8s\n' "ms over $RUNS runs" median p90 max objects
printf '%-34s %s %8d\n' "later start hands over (ours)" "$ours" "$(objects "$CLIENT")"
[ -z "$EARLIER" ] || printf '%-34s %s %8d\n' "later start hands over (earlier)" "$earlier" "$(objects "$EARLIER")"
printf '%-34s %s\n' "/bin/true from the same shell" "$floor"
printf '%-34s %7d\n' "aim" "$AIM_MS"
