#!/usr/bin/env bash
# Extraction speed and peak memory of the preview on a 20 MB .docx, a 20 MB
# .xlsx and a 10 MB .rtf (random content saved by LibreOffice), and the time
# of Debian's docx2txt and `unrtf --text` on the same files, as ratios.
#   bench/preview/run.sh [DOCUMENT_DIR]     (default build/bench/preview-docs)
# With SKIP_UNRTF=1 the run of unrtf, which takes minutes, is left out.
# Needs, beyond scripts/bootstrap: libreoffice-writer-nogui,
# libreoffice-calc-nogui, docx2txt and unrtf. The documents are generated
# once and kept in DOCUMENT_DIR.
set -euo pipefail
cd "$(dirname "$0")/../.."
build=build/bench
docs="${1:-$build/preview-docs}"

cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQB_BENCH=ON -DQB_TESTS=OFF >/dev/null
cmake --build "$build" --target preview_bench preview_extract -j1 >/dev/null
extract="$build/bench/preview/preview_extract"

mkdir -p "$docs"
if [ ! -f "$docs/bench_rtf.rtf" ]; then
  python3 bench/preview/generate.py "$docs"
  soffice --headless --convert-to docx --outdir "$docs" "$docs/bench_docx.fodt" >/dev/null 2>&1
  soffice --headless --convert-to xlsx --outdir "$docs" "$docs/bench_xlsx.fods" >/dev/null 2>&1
  soffice --headless --convert-to rtf --outdir "$docs" "$docs/bench_rtf.fodt" >/dev/null 2>&1
fi

echo "date $(date -u +%F), $(nproc) cores, $(lscpu | sed -n 's/^Model name: *//p')"
for f in bench_docx.docx bench_xlsx.xlsx bench_rtf.rtf; do
  echo "$f: $(stat -c %s "$docs/$f") bytes, text $("$extract" "$docs/$f" | wc -c) bytes"
done

QB_PREVIEW_BENCH_DIR="$docs" "$build/bench/preview/preview_bench" \
  --benchmark_repetitions=3 --benchmark_report_aggregates_only=true

# Best processor time (user + system, children included) of RUNS runs of a
# whole program, in seconds, and its peak resident memory in KiB. Processor
# time rather than wall time, so that other work on the machine does not
# distort the ratios.
measure() {  # RUNS COMMAND...
  local runs="$1" best="" peak="" cpu usage
  shift
  usage="$(mktemp)"
  for _ in $(seq "$runs"); do
    /usr/bin/time -f '%U %S %M' -o "$usage" "$@" >/dev/null
    read -r user system peak < "$usage"
    cpu=$(awk -v u="$user" -v s="$system" 'BEGIN { printf "%.3f", u + s }')
    if [ -z "$best" ] || awk -v a="$cpu" -v b="$best" 'BEGIN { exit !(a < b) }'; then
      best=$cpu
    fi
  done
  rm -f "$usage"
  echo "$best $peak"
}

report() {  # label ours_seconds ours_kib tool tool_seconds tool_kib
  printf '%-16s ours %6.3f s (peak %6d KiB)   %-14s %7.3f s (peak %6d KiB)   ratio %.1f\n' \
    "$1" "$2" "$3" "$4" "$5" "$6" "$(awk -v a="$5" -v b="$2" 'BEGIN { print a / b }')"
}

read -r docx_s docx_kib < <(measure 3 "$extract" "$docs/bench_docx.docx")
read -r docx2txt_s docx2txt_kib < <(measure 3 docx2txt "$docs/bench_docx.docx" -)
report bench_docx.docx "$docx_s" "$docx_kib" docx2txt "$docx2txt_s" "$docx2txt_kib"

read -r rtf_s rtf_kib < <(measure 3 "$extract" "$docs/bench_rtf.rtf")
if [ "${SKIP_UNRTF:-0}" = 1 ]; then
  printf '%-16s ours %6.3f s (peak %6d KiB)   unrtf skipped\n' bench_rtf.rtf "$rtf_s" "$rtf_kib"
else
  # unrtf takes minutes on this document: one run.
  read -r unrtf_s unrtf_kib < <(measure 1 unrtf --text "$docs/bench_rtf.rtf")
  report bench_rtf.rtf "$rtf_s" "$rtf_kib" "unrtf --text" "$unrtf_s" "$unrtf_kib"
fi

read -r xlsx_s xlsx_kib < <(measure 3 "$extract" "$docs/bench_xlsx.xlsx")
printf '%-16s ours %6.3f s (peak %6d KiB)\n' bench_xlsx.xlsx "$xlsx_s" "$xlsx_kib"
