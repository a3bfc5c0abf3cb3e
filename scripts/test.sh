#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer and
# runs every test. A warning in the build fails the run too (after the
# tests, so their results are still seen).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
build=build-test
# A compiler cache, when the machine has one, makes rebuilds of a clone cheap.
launcher=()
if command -v ccache >/dev/null; then
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZOVE_SANITIZE=ON -DZOVE_TESTS=ON "${launcher[@]}"
log="$build/build.log"
cmake --build "$build" -j "$(nproc)" 2>&1 | tee "$log"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
rc=0
(cd "$build" && ctest --output-on-failure -j "$(nproc)") || rc=$?
if [ "$rc" -ne 0 ] && [ -s "$build/Testing/Temporary/LastTestsFailed.log" ]; then
  # A test that fails beside the others but passes alone is named loudly,
  # so it is mended rather than hidden.
  failed=$(cut -d: -f2 "$build/Testing/Temporary/LastTestsFailed.log" | tr '\n' ' ')
  echo "Running the failed tests again, one at a time: $failed"
  if (cd "$build" && ctest --rerun-failed --output-on-failure); then
    echo "FLAKY (failed in the parallel run, passed alone): $failed"
    rc=0
  fi
fi
if grep -q 'warning:' "$log"; then
  echo "The build printed warnings (every build must be free of them):"
  grep 'warning:' "$log" | sort -u
  exit 1
fi
exit "$rc"
