#!/usr/bin/env bash
# The sync figures and, in the same run, OpenSSL's own SHA-256 speed on this
# machine for comparison with the proof of a 5 MiB body.
#   bench/sync/run.sh BUILD_DIR   (a Release build with -DQB_BENCH=ON)
set -euo pipefail
build="${1:?usage: bench/sync/run.sh BUILD_DIR}"
"$build/bench/sync/bench_sync" --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
openssl speed -seconds 3 -bytes 16384 sha256 2>/dev/null | tail -n 2
