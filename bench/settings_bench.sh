#!/usr/bin/env bash
# Settings benchmark against a reference tool, in one run on the same data.
# Not a test: it prints a ratio and never fails on a time.
#
#   BENCH_HOSTS   mirror hosts in the generated sets.cfg (default 5000)
#   BENCH_ROUNDS  interleaved rounds; the best of each side counts (default 3)
#
# A public sets.cfg whose four address lists are host templates, over
# BENCH_HOSTS mirror hosts (some listed twice). Reading and checking it
# expands every template once per distinct host (the window works the
# addresses out once per settings). Compared:
#   kestrune-cli config check --public   vs  awk expanding the same templates
#   (less a Windows program's start-up,      over the same hosts, duplicates
#    measured with kestrune-cli version)     dropped with a hash set
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
hosts=${BENCH_HOSTS:-5000}
rounds=${BENCH_ROUNDS:-3}

. "$root/bench/timing.sh"
bench_start settings
cli="$build/bin/kestrune-cli.exe"

cfg="$work/sets.cfg"
python3 - "$cfg" "$hosts" <<'PY'
import sys
path, count = sys.argv[1], int(sys.argv[2])
names = ["m%d.net" % i for i in range(count)]
listed = []
for i, name in enumerate(names):
    listed.append(name)
    if i % 1000 == 999:
        listed.append(names[i - 500])
with open(path, "w") as f:
    f.write("title=Bench\nhosts=%s\n" % ";".join(listed))
    f.write("manifest_url=https://%s/upd/link.csv\n")
    f.write("archive_url=https://%s/upd/client\n")
    f.write("launcher_url=https://%s/Kestrune.exe\n")
    f.write("background_url=https://%s/bg.png\n")
PY
reference() {
  awk -F= '
    $1 == "hosts" { n = split($2, h, ";") }
    $1 ~ /_url$/ {
      for (i = 1; i <= n; i++) {
        u = $2; sub(/%s/, h[i], u)
        if (!(u in seen)) { seen[u] = 1; print u }
      }
    }' "$cfg"
}
[ "$(reference | wc -l)" -eq $((4 * hosts)) ] || { echo "reference expansion is wrong" >&2; exit 1; }
wine "$cli" config check --public "$cfg" >/dev/null

ours=() start=() ref=()
for _ in $(seq "$rounds"); do
  ours+=("$(timeit wine "$cli" config check --public "$cfg")")
  start+=("$(timeit wine "$cli" version)")
  ref+=("$(timeit reference)")
done
o=$(best "${ours[@]}") s=$(best "${start[@]}") r=$(best "${ref[@]}")
python3 - "$hosts" "$o" "$s" "$r" "$(cut -d' ' -f1-3 /proc/loadavg)" <<'PY'
import sys
hosts, ours, start, ref, load = int(sys.argv[1]), *map(float, sys.argv[2:5]), sys.argv[5]
work = max(ours - start, 0.001)
print(f"{hosts:,}-host sets.cfg: config check {ours:.3f} s ({work:.3f} s after a {start:.3f} s "
      f"start-up) vs awk expansion {ref:.3f} s: ratio {work / ref:.2f}  (load {load})")
PY
