#!/usr/bin/env bash
# Runs every fuzz target for a time budget and prints one summary line per target.
#   run_fuzzers.sh BIN_DIR SEED_DIR WORK_DIR target1,target2,... dict1,dict2,...
# Environment: FUZZ_SECONDS (per target, default 60), FUZZ_JOBS (targets run at once,
# default 1), FUZZ_TARGETS (a comma-separated subset). New inputs go to
# WORK_DIR/corpus/NAME (the seeds in SEED_DIR/NAME are only read); a finding is written to
# WORK_DIR/artifacts/NAME/ and makes the run fail. Logs: WORK_DIR/logs/NAME.log.
set -uo pipefail

bin_dir=$1 seed_dir=$2 work_dir=$3
IFS=, read -ra targets <<<"$4"
IFS=, read -ra dicts <<<"$5"
seconds=${FUZZ_SECONDS:-60}
jobs=${FUZZ_JOBS:-1}
if [[ -n ${FUZZ_TARGETS:-} ]]; then
  IFS=, read -ra wanted <<<"$FUZZ_TARGETS"
else
  wanted=("${targets[@]}")
fi

run_one() {
  local name=$1 dict=$2
  local corpus=$work_dir/corpus/$name artifacts=$work_dir/artifacts/$name/
  local log=$work_dir/logs/$name.log
  mkdir -p "$corpus" "$artifacts"
  local args=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 -max_len=65536
              -print_final_stats=1 -artifact_prefix="$artifacts")
  [[ $dict != - ]] && args+=(-dict="$dict")
  local seeds=()
  [[ -d $seed_dir/$name ]] && seeds+=("$seed_dir/$name")
  "$bin_dir/fuzz_$name" "${args[@]}" "$corpus" "${seeds[@]}" >"$log" 2>&1
  echo $? >"$work_dir/logs/$name.rc"
}

export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
mkdir -p "$work_dir/logs"
echo "fuzzing ${#wanted[@]} targets for $seconds s each, $jobs at a time; logs in $work_dir/logs"
running=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  [[ " ${wanted[*]} " == *" $name "* ]] || continue
  rm -f "$work_dir/logs/$name.rc"
  run_one "$name" "${dicts[$i]}" &
  running=$((running + 1))
  if ((running >= jobs)); then
    wait -n
    running=$((running - 1))
  fi
done
wait

failed=0
printf '%-18s %12s %8s %8s %s\n' target runs cov corpus result
for name in "${wanted[@]}"; do
  log=$work_dir/logs/$name.log
  rc=$(cat "$work_dir/logs/$name.rc" 2>/dev/null || echo missing)
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  cov=$(grep -a -o 'cov: [0-9]*' "$log" | tail -1 | cut -d' ' -f2)
  units=$(find "$work_dir/corpus/$name" -type f | wc -l)
  result=ok
  if [[ $rc != 0 ]]; then
    result="FAILED (exit $rc): $(grep -a -m1 -E 'ERROR|invariant|Test unit written' "$log")"
    failed=1
  fi
  printf '%-18s %12s %8s %8s %s\n' "$name" "${runs:-?}" "${cov:-?}" "$units" "$result"
done
if ((failed)); then
  echo "fuzzing found a fault; the input is in $work_dir/artifacts/, the log in $work_dir/logs/"
  exit 1
fi
