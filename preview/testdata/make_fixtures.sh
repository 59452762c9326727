#!/usr/bin/env bash
# Remakes the office fixtures from sources/ with real office software:
# LibreOffice, pandoc and XlsxWriter (Debian: libreoffice-writer-nogui,
# libreoffice-calc-nogui, libreoffice-impress-nogui, pandoc,
# python3-xlsxwriter). Not part of the build or CI: the results are
# committed, with the texts the preview must give in expected/. After a
# remake, review the differences of expected/ by eye before committing.
#   make_fixtures.sh PREVIEW_EXTRACT   (the program bench/preview builds)
set -euo pipefail
cd "$(dirname "$0")"
extract="$1"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

convert() {  # source format
  soffice --headless --convert-to "$2" --outdir "$work" "sources/$1" >/dev/null
}
convert word.fodt docx
convert word.fodt odt
convert workbook.fods xlsx
convert workbook.fods ods
convert slides.fodp pptx
convert slides.fodp odp
convert rich.fodt rtf
pandoc sources/book.md -o "$work/book.epub"
/usr/bin/python3 sources/inline_strings.py "$work/inline_strings.xlsx"
cp "$work"/* .

# cp936.rtf is kept as written: it has the form Windows word processors
# give Chinese documents (code page 936 declared, text as 8-bit escapes),
# which no office program here writes.
mkdir -p expected
for f in word.docx word.odt workbook.xlsx workbook.ods slides.pptx slides.odp rich.rtf \
         book.epub inline_strings.xlsx cp936.rtf; do
  "$extract" "$f" > "expected/$f.txt"
done
