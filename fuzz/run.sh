#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on its corpus, all at once, and fails when any of them
# finds a crash, a leak, a timeout or a sanitizer report.
#
#   fuzz/run.sh <folder of the fuzz executables> <seconds per target> [target ...]
#
# FUZZ_FLAGS adds libFuzzer options to every run, e.g. FUZZ_FLAGS="-fork=4" for a long campaign.
#
# Each target's working corpus is <folder>/corpus/<target>: the generated seeds, then whatever the
# runs add. The hand-written seeds in fuzz/seeds/<target> are read but never written. Findings go
# to <folder>/findings, logs to <folder>/logs.
set -uo pipefail

bin="$(cd "$1" && pwd)"
seconds="$2"
shift 2
source_dir="$(cd "$(dirname "$0")" && pwd)"

# Target, the largest input it is given, and its own options. The sample limit keeps what a header
# may claim within the fuzzer's memory limit: a compressed file may announce 8192 frames per byte.
# The targets that drive a living processor keep memory from one input to the next (undo history,
# pooled names), which would start a full leak scan after nearly every input; they are checked
# for leaks once, at exit.
targets=(
    "sample_file 8192"
    "state_block 65536"
    "processor_state 65536 -detect_leaks=0"
    "colour_profile 8192"
    "ui_settings 32768"
    "update_manifest 16384"
    "editor_size 256"
    "midi_map 32768 -detect_leaks=0"
    "preset_file 65536"
)

if [ $# -gt 0 ]; then
    wanted=" $* "
    selected=()
    for entry in "${targets[@]}"; do
        [[ "$wanted" == *" ${entry%% *} "* ]] && selected+=("$entry")
    done
    targets=("${selected[@]}")
fi

mkdir -p "$bin/corpus" "$bin/findings" "$bin/logs"
"$bin/quendral_fuzz_seeds" "$bin/corpus" || { echo "fuzz: could not write the seed corpus"; exit 1; }

pids=()
for entry in "${targets[@]}"; do
    read -r name max_len options <<<"$entry"
    corpus="$bin/corpus/$name"
    mkdir -p "$corpus"
    seeds=()
    [ -d "$source_dir/seeds/$name" ] && seeds=("$source_dir/seeds/$name")

    # shellcheck disable=SC2086 # the option lists are meant to split into words
    "$bin/quendral_fuzz_$name" -max_total_time="$seconds" -max_len="$max_len" -timeout=20 \
        -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$bin/findings/$name-" \
        ${options:-} ${FUZZ_FLAGS:-} "$corpus" "${seeds[@]}" >"$bin/logs/$name.log" 2>&1 &
    pids+=("$!")
done

failed=0
for i in "${!targets[@]}"; do
    name="${targets[$i]%% *}"
    log="$bin/logs/$name.log"
    if wait "${pids[$i]}"; then
        status="ok"
    else
        status="FAILED"
        failed=1
    fi
    # A single run ends with its statistics; a fork run counts executions in its progress lines.
    runs="$(grep -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$' | tail -1)"
    [ -n "$runs" ] || runs="$(grep -oE '^#[0-9]+:' "$log" | tr -d '#:' | tail -1)"
    printf 'fuzz %-16s %-7s %12s runs in %ss\n' "$name" "$status" "${runs:-?}" "$seconds"
    if [ "$status" != ok ]; then
        grep -m 20 -E 'ERROR|invariant|SUMMARY|Test unit written|^    #[0-9]' "$log" | head -30
        echo "    (full log: $log)"
    fi
done

exit "$failed"
