# The steps every fuzz script shares; sourced by them, not run. Each script makes its own seeds.

# fuzz_arguments SOURCE_DIR "DEFAULT TARGETS" [seconds per target] [target...]
# Sets seconds, targets, parallel (FUZZ_PARALLEL, default 2), build_dir and out.
fuzz_arguments() {
    build_dir=$1/build-fuzz
    out=$build_dir/fuzz
    read -r -a targets <<<"$2"
    seconds=${3:-600}
    [ $# -le 3 ] || targets=("${@:4}")
    parallel=${FUZZ_PARALLEL:-2}
}

# fuzz_build SOURCE_DIR BUILD_DIR TARGET...
# Builds the named fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer.
fuzz_build() {
    local source_dir=$1 build_dir=$2
    shift 2
    # libFuzzer's runtime comes with Debian's compiler-rt package.
    if ! compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" \
        >/dev/null; then
        local sudo=
        [ "$(id -u)" -eq 0 ] || sudo=sudo
        $sudo apt-get install -y --no-install-recommends clang-14 libclang-rt-14-dev
    fi
    local flags="-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined"
    flags="$flags -fno-sanitize-recover=all -fsanitize=fuzzer-no-link"
    cmake -S "$source_dir" -B "$build_dir" -G Ninja -DPROJECT_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
        -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" >/dev/null
    cmake --build "$build_dir" --target "${@/#/fuzz_}"
}

# fuzz_run OUT SECONDS PARALLEL TARGET...
# Runs each target for SECONDS, PARALLEL at once, on OUT/seeds/<target>; corpora grow in
# OUT/corpus, findings go to OUT/findings. Prints each target's summary; fails on any finding.
fuzz_run() {
    local out=$1 seconds=$2 parallel=$3
    shift 3
    local status=0 running=0 target
    mkdir -p "$out/findings"
    for target in "$@"; do
        mkdir -p "$out/corpus/$target"
        echo "fuzzing $target for $seconds s"
        "$out/fuzz_$target" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 \
            -close_fd_mask=3 -print_final_stats=1 -artifact_prefix="$out/findings/$target-" \
            "$out/corpus/$target" "$out/seeds/$target" >"$out/$target.log" 2>&1 &
        running=$((running + 1))
        if [ "$running" -ge "$parallel" ]; then
            wait -n || status=1
            running=$((running - 1))
        fi
    done
    while [ "$running" -gt 0 ]; do
        wait -n || status=1
        running=$((running - 1))
    done
    for target in "$@"; do
        echo "== $target: $(grep -E '^stat::number_of_executed_units' "$out/$target.log" || true)"
        grep -E 'ERROR|SUMMARY|Done [0-9]+ runs' "$out/$target.log" || true
    done
    if compgen -G "$out/findings/*" >/dev/null; then
        echo "findings:" && ls "$out/findings"
        status=1
    fi
    return $status
}
