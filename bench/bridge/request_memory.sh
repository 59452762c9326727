#!/usr/bin/env bash
# Peak resident memory of quenbrook-core answering one request line of
# about 36 MiB (the largest the core reads), against a one-line baseline.
#   bench/bridge/request_memory.sh [BUILD_DIR]     (default build/bench)
# Builds quenbrook-core in BUILD_DIR (configure it as docs/performance.md
# says, Release), runs it once per line shape on a fresh vault directory
# and prints the peak resident set (GNU time's %M) and the answer's start.
set -euo pipefail
cd "$(dirname "$0")/../.."
build="${1:-build/bench}"
cmake --build "$build" --target quenbrook-core -j "${JOBS:-1}" >/dev/null
core="$(find "$build/cmd" -type f -name quenbrook-core | head -n 1)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# The line shapes, each just under 37,748,736 bytes with its line feed.
/usr/bin/python3 - "$work" <<'EOF'
import sys
work = sys.argv[1]
limit = 37748736 - 1 - 64  # room for the closing text
shapes = {
    "baseline": '{"action":"status","id":1}',
    "unknown_empty_arrays": '{"action":"status","id":1,"extra":[' + "[]," * (limit // 3) + '[]]}',
    "unknown_long_text": '{"action":"status","id":1,"extra":"' + "a" * limit + '"}',
    "known_long_text": '{"action":"status","id":1,"text":"' + "a" * limit + '"}',
    "unknown_small_objects": '{"action":"status","id":1,"extra":[' + '{"k":0},' * (limit // 8) + '{}]}',
}
for name, line in shapes.items():
    with open(f"{work}/{name}.line", "w") as out:
        out.write(line + "\n")
EOF

printf '%-24s %12s %10s  %s\n' shape line_bytes peak_MiB answer
for line in "$work"/*.line; do
  name="$(basename "$line" .line)"
  rm -rf "$work/vault"
  answer="$(/usr/bin/time -f '%M' -o "$work/rss" "$core" --vault-dir "$work/vault" <"$line" | head -c 60)"
  printf '%-24s %12d %10.1f  %s\n' "$name" "$(stat -c %s "$line")" "$(awk '{print $1/1024}' "$work/rss")" "$answer"
done
