#!/usr/bin/env bash
# Builds the decompress protocol's libFuzzer target with clang (address and
# undefined-behaviour sanitizers) and runs it for SECONDS (default 60),
# seeded with a few valid streams.  Usage: fuzz.sh [SECONDS] [WORKDIR]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
seconds=${1:-60}
work=${2:-$(mktemp -d /tmp/decompress-fuzz-XXXXXX)}
mkdir -p "$work/corpus"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -DFW_HOST=1 -I"$root" -I"$root/include" \
  "$here/decompress_fuzz.cpp" "$here/decompress.cpp" -o "$work/decompress_fuzz"
# Seeds: the empty stream, "A", and a stream with tables and matches.
printf '\x08\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0' >"$work/corpus/empty"
printf '\x08\0\0\0\x01\0\0\0\0\x01\0\0\x04\x10\0\0' >"$work/corpus/one"
printf '\x0b\0\0\0\x05\0\0\0\0\x02\x20\x04\x30\x20\xb6\x55\xc0\x10\0' >"$work/corpus/match"
"$work/decompress_fuzz" -max_total_time="$seconds" -max_len=4096 -rss_limit_mb=2048 "$work/corpus"
