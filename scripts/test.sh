#!/usr/bin/env bash
# Installs the dependencies, then builds and runs every test: a normal build, an
# AddressSanitizer/UndefinedBehaviorSanitizer build, a ThreadSanitizer build, and a
# short run of each fuzz target. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/install-deps.sh

jobs=$(nproc)
fuzz_seconds=${ZV_FUZZ_SECONDS:-30}
export LC_ALL=C.UTF-8

configure() {  # dir, extra args...
  local dir=$1; shift
  cmake -S "$root" -B "$root/$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

echo "== fuzz targets (${fuzz_seconds} s each)"
CC=clang CXX=clang++ configure build-fuzz -DZV_BUILD_FUZZ=ON -DZV_SANITIZE=address,undefined \
  -DZV_BUILD_TESTS=OFF -DZV_BUILD_BENCH=OFF
cmake --build build-fuzz -j "$jobs"
shopt -s nullglob
# Half the cores at a time: an overloaded machine turns slow inputs into false time-outs.
mkdir -p "$root/build-fuzz/artifacts"
run_fuzz() {  # target
  local target=$1 name work
  name=$(basename "$target")
  work=$(mktemp -d)
  if "$target" -max_total_time="$fuzz_seconds" -rss_limit_mb=2048 -timeout=25 \
       -artifact_prefix="$root/build-fuzz/artifacts/$name-" "$work" "$root/fuzz/corpus/$name" \
       >"$root/build-fuzz/$name.log" 2>&1; then
    echo "fuzz $name: no findings"
  else
    echo "fuzz $name: FAILED"; tail -40 "$root/build-fuzz/$name.log"; return 1
  fi
}
export -f run_fuzz
export root fuzz_seconds
fuzz_failed=0
targets=()
for target in build-fuzz/fuzz/*_fuzz; do [ -x "$target" ] && targets+=("$target"); done
printf '%s\n' "${targets[@]}" | xargs -P "$(( (jobs + 1) / 2 ))" -I{} bash -c 'run_fuzz "$@"' _ {} || fuzz_failed=1
[ "$fuzz_failed" -eq 0 ]

echo "== thread sanitizer"
configure build-tsan -DZV_SANITIZE=thread -DZV_BUILD_BENCH=OFF
cmake --build build-tsan -j "$jobs"
# Some kernels randomise mappings more than TSan allows; run without address randomisation.
# ThreadSanitizer slows every test several times over: half the jobs keep the timed tests honest.
norandom=()
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom=(setarch "$(uname -m)" -R); fi
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   "${norandom[@]}" ctest -j "$(( (jobs + 1) / 2 ))" --output-on-failure --timeout 300 -LE no-tsan)

echo "== address and undefined-behaviour sanitizers"
configure build-asan -DZV_SANITIZE=address,undefined -DZV_BUILD_BENCH=OFF
cmake --build build-asan -j "$jobs"
(cd build-asan && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j "$jobs" --output-on-failure --timeout 300 -LE no-leaks)
(cd build-asan && ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1 \
   ctest -j "$jobs" --output-on-failure --timeout 300 -L no-leaks)

echo "== normal build"
configure build
cmake --build build -j "$jobs"
(cd build && ctest -j "$jobs" --output-on-failure --timeout 300)

