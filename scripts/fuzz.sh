#!/usr/bin/env bash
# Builds the fuzz targets (scripts/native.sh address) and runs each for
# SECONDS (default 60), one after the other, under AddressSanitizer and
# UndefinedBehaviorSanitizer.
#
# Usage: fuzz.sh [SECONDS] [TARGET...]
#
# Each target starts from its seeds (tests/fixtures/fuzz/seeds/TARGET) and
# the inputs that once found a fault (tests/fixtures/fuzz/found/TARGET), with
# its dictionary (tests/fuzz/dict/TARGET.dict), and grows its own corpus in
# build/native/corpus/TARGET, kept between runs. An input that crashes or
# breaks a rule of its target is saved in build/native/findings/TARGET/:
# mend the fault, then copy the input into tests/fixtures/fuzz/found/TARGET/
# so that the normal suite replays it. Executions and coverage of each run
# go to build/native/fuzz-summary.txt. Exit status 1 when a target found
# something. KESTRUNE_FUZZ_SEED fixes libFuzzer's seed: the suite's short
# pass uses one, so that it checks the same inputs on every run and a new
# finding shows up in a campaign, not as a random failure of the suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
seconds=${1:-60}
shift || true
build=$(bash "$root/scripts/native.sh" address | tail -n 1)
native=$(dirname "$build")
IFS=";" read -r -a all <"$build/fuzz-targets.txt" || true  # no line end
targets=("$@")
((${#targets[@]})) || targets=("${all[@]}")

summary=$native/fuzz-summary.txt
: >"$summary"
failed=0
for t in "${targets[@]}"; do
  program=$build/fuzz-$t
  [ -x "$program" ] || { echo "fuzz.sh: no target $t (have: ${all[*]})" >&2; exit 2; }
  corpus=$native/corpus/$t
  findings=$native/findings/$t
  mkdir -p "$corpus" "$findings"
  dirs=("$corpus" "$root/tests/fixtures/fuzz/seeds/$t")
  [ -d "$root/tests/fixtures/fuzz/found/$t" ] && dirs+=("$root/tests/fixtures/fuzz/found/$t")
  dict=()
  [ -f "$root/tests/fuzz/dict/$t.dict" ] && dict=(-dict="$root/tests/fuzz/dict/$t.dict")
  log=$native/fuzz-$t.log
  printf '[fuzz] %s for %ss\n' "$t" "$seconds" >&2
  rc=0
  seed=()
  [ -n "${KESTRUNE_FUZZ_SEED:-}" ] && seed=(-seed="$KESTRUNE_FUZZ_SEED")
  "$program" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -print_final_stats=1 \
    "${seed[@]}" -artifact_prefix="$findings/" "${dict[@]}" "${dirs[@]}" >"$log" 2>&1 || rc=$?
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  cov=$(grep -oE 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -n 1 || true)
  line="$t: ${execs:-0} executions, ${cov:-no coverage line}, ${seconds}s"
  if ((rc != 0)); then
    failed=1
    line+=", FOUND (exit $rc, log $log): $(ls -t "$findings" | head -n 1)"
    grep -E 'ERROR|fuzz target:|SUMMARY' "$log" | head -n 5 >&2 || true
  fi
  echo "$line" | tee -a "$summary" >&2
done
exit $failed
