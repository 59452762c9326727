#!/usr/bin/env bash
# ImportFile and Export of a 512 MiB file (speed; peak memory of the import
# above the idle process) against Debian's age encrypting the same file to
# an X25519 recipient and decrypting it, and ReadAttachmentRange of the last
# 256 KiB window of a 100 MiB clip.
#   bench/attachments/run.sh
# Needs, beyond scripts/bootstrap: age. The files live in a temporary folder
# under /tmp and are removed at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BENCH=ON -DQB_TESTS=OFF >/dev/null
cmake --build "$build" --target attachments_bench -j1 >/dev/null

work="$(mktemp -d /tmp/qb-bench-att-XXXXXX)"
trap 'rm -rf "$work"' EXIT
head -c 536870912 /dev/urandom >"$work/big.bin"
head -c 104857600 /dev/urandom >"$work/range.bin"
age-keygen -o "$work/key.txt" 2>/dev/null
recipient="$(age-keygen -y "$work/key.txt")"

echo "date $(date -u +%F), $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"

seconds() {  # wall time of a command, in seconds
  local start=$EPOCHREALTIME
  "$@"
  awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.3f", b - a }'
}

# Best of three runs each; every run starts on a fresh vault and fresh output.
best_ours="" best_age_enc="" best_age_dec=""
for run in 1 2 3; do
  rm -rf "$work/ours" "$work/big.age" "$work/big.out"
  mkdir "$work/ours"
  "$build/bench/attachments/attachments_bench" "$work/ours" "$work/big.bin" "$work/range.bin" >"$work/ours.$run"
  enc=$(seconds age -r "$recipient" -o "$work/big.age" "$work/big.bin")
  dec=$(seconds age -d -i "$work/key.txt" -o "$work/big.out" "$work/big.age")
  import=$(awk '$1 == "import_seconds" { print $2 }' "$work/ours.$run")
  if [ -z "$best_ours" ] || awk -v a="$import" -v b="$(awk '$1 == "import_seconds" { print $2 }' "$work/ours.$best_ours")" 'BEGIN { exit !(a < b) }'; then
    best_ours=$run
  fi
  if [ -z "$best_age_enc" ] || awk -v a="$enc" -v b="$best_age_enc" 'BEGIN { exit !(a < b) }'; then best_age_enc=$enc; fi
  if [ -z "$best_age_dec" ] || awk -v a="$dec" -v b="$best_age_dec" 'BEGIN { exit !(a < b) }'; then best_age_dec=$dec; fi
done

ours="$work/ours.$best_ours"
cat "$ours"
value() { awk -v k="$1" '$1 == k { print $2 }' "$ours"; }
printf 'age_encrypt_seconds %s s\nage_decrypt_seconds %s s\n' "$best_age_enc" "$best_age_dec"
awk -v a="$(value import_seconds)" -v b="$best_age_enc" 'BEGIN { printf "import_ratio_to_age %.2f\n", a / b }'
awk -v a="$(value export_seconds)" -v b="$best_age_dec" 'BEGIN { printf "export_ratio_to_age %.2f\n", a / b }'
