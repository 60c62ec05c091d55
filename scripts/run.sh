#!/usr/bin/env bash
# The run command: builds the host build and runs the foundation self-check,
# which starts the probe image on the emulated machine and prints what it
# wrote to the debug port.  Arguments go to the self-check (see --help).
set -u
cd "$(dirname "$0")/.."
. scripts/deps.sh

ensure_packages "${HOST_PACKAGES[@]}" || exit 1
mkdir -p build/host
log=build/host/run-build.log
if ! { cmake --preset host && cmake --build --preset host -j "${JOBS:-$(nproc)}" --target selfcheck; } >"$log" 2>&1; then
  echo "run.sh: the host build failed; end of $log:" >&2
  tail -n 60 "$log" >&2
  exit 1
fi
exec build/host/tools/selfcheck/selfcheck "$@"
