#!/usr/bin/env bash
# The test command: installs what is missing, configures and builds the host,
# sanitizer, firmware (debug and release) and fuzz builds, and runs every
# build's tests (unit and machine tests on the host builds, image checks on
# the firmware builds, a short run of each fuzz target on the fuzz build);
# then builds the benchmarks (release preset) without running them.
# Exits non-zero if any step fails.  JOBS overrides the parallelism.
set -u
cd "$(dirname "$0")/.."
. scripts/deps.sh

jobs=${JOBS:-$(nproc)}
failed=()
report=()

ensure_packages "${HOST_PACKAGES[@]}" "${FIRMWARE_PACKAGES[@]}" "${PEER_PACKAGES[@]}" "${FUZZ_PACKAGES[@]}" || {
  echo "test.sh: could not install the packages the builds need" >&2
  exit 1
}

# step NAME LOG COMMAND...: runs a step with its output in LOG, and on failure
# prints the end of that log.
step () {
  local name=$1 log=$2 start=$SECONDS
  shift 2
  mkdir -p "$(dirname "$log")"
  if "$@" >"$log" 2>&1; then
    report+=("ok     $name ($((SECONDS - start))s)")
    return 0
  fi
  report+=("FAILED $name ($((SECONDS - start))s), log: $log")
  failed+=("$name")
  echo "---- $name failed; end of $log:"
  tail -n 60 "$log"
  return 1
}

# Runs a build's tests and prints ctest's closing summary.  In CI the output
# of every failed test is printed as well.
run_tests () {
  local preset=$1 log=build/$1/ctest.log start=$SECONDS rc
  ctest --preset "$preset" -j "$jobs" --timeout 900 >"$log" 2>&1
  rc=$?
  echo "---- ctest $preset:"
  if [ $rc -ne 0 ] && [ "${CI:-}" = true ]; then
    grep -v -E '^ *Start +[0-9]+: |^ *[0-9]+/[0-9]+ Test +#[0-9]+: .* Passed ' "$log" |
      sed '/tests passed, .* tests failed out of/,$d' | head -n 2000
  fi
  if grep -q 'tests passed, .* tests failed out of' "$log"; then
    sed -n '/tests passed, .* tests failed out of/,$p' "$log"
  else
    tail -n 30 "$log"
  fi
  if [ $rc -eq 0 ]; then
    report+=("ok     ctest $preset ($((SECONDS - start))s)")
  else
    report+=("FAILED ctest $preset ($((SECONDS - start))s), log: $log")
    failed+=("ctest $preset")
  fi
}

# The fuzz build's tests are its fuzz targets, each run for a few seconds.
# firmware-release builds the images as shipped and runs their checks.
for preset in host sanitize firmware firmware-release fuzz; do
  step "configure $preset" "build/$preset/configure.log" cmake --preset "$preset" &&
    step "build $preset" "build/$preset/build.log" cmake --build --preset "$preset" -j "$jobs" &&
    run_tests "$preset"
done

# The benchmarks with product code compiled as for an image: built, not run
# (timings are no test).
step "configure release" "build/release/configure.log" cmake --preset release &&
  step "build release" "build/release/build.log" cmake --build --preset release -j "$jobs"

echo "---- summary:"
printf '%s\n' "${report[@]}"
if [ ${#failed[@]} -ne 0 ]; then
  echo "test.sh: ${#failed[@]} step(s) failed: ${failed[*]}"
  exit 1
fi
echo "test.sh: all builds and tests passed"
