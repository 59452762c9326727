"""Writes the flat OpenDocument sources of the preview benchmark documents.

LibreOffice then saves them as .docx, .xlsx and .rtf (see run.sh). The
content is random, so that the compressed documents reach their target
sizes while their text stays within the preview's limits (32 MiB expanded,
16 MiB of text); a picture of noise, which the preview never reads, makes up
the rest of the .docx and .xlsx.
"""
import base64
import random
import struct
import sys
import zlib

rng = random.Random(20)
# Printable ASCII without characters that XML escapes or that collapse.
ALPHABET = [chr(c) for c in range(0x21, 0x7F) if chr(c) not in "<>&\"'"]
CHINESE = [chr(c) for c in range(0x4E00, 0x9FA5)]
ACCENTED = list("éèàùçâêîôûëïüœæÉÀ")

NS = ('xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0" '
      'xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" '
      'xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0" '
      'xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0" '
      'xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0" '
      'xmlns:xlink="http://www.w3.org/1999/xlink" office:version="1.3"')


def random_words(length):
    words, size = [], 0
    while size < length:
        word = "".join(rng.choices(ALPHABET, k=rng.randint(1, 12)))
        words.append(word)
        size += len(word) + 1
    return " ".join(words)


def noise_png(size):
    """A PNG of random pixels of about `size` bytes; it does not compress."""
    width = 1024
    height = max(1, size // (width * 3))
    rows = b"".join(b"\0" + rng.randbytes(width * 3) for _ in range(height))

    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF))
    header = struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
            chunk(b"IDAT", zlib.compress(rows, 1)) + chunk(b"IEND", b""))


def picture(size):
    data = base64.b64encode(noise_png(size)).decode()
    return ('<draw:frame draw:name="noise" text:anchor-type="paragraph" svg:width="10cm" '
            'svg:height="10cm"><draw:image><office:binary-data>' + data +
            '</office:binary-data></draw:image></draw:frame>')


def document(kind, body):
    return (f'<?xml version="1.0" encoding="UTF-8"?>\n<office:document {NS} '
            f'office:mimetype="application/vnd.oasis.opendocument.{kind}">'
            f'<office:body>{body}</office:body></office:document>')


def word_source(text_bytes, picture_bytes):
    paragraphs = [random_words(2000) for _ in range(text_bytes // 2000)]
    body = "".join(f"<text:p>{p}</text:p>" for p in paragraphs)
    return document("text", f"<office:text><text:p>{picture(picture_bytes)}</text:p>"
                            f"{body}</office:text>")


def sheet_source(cells, picture_bytes):
    rows = []
    for _ in range(cells // 4):
        rows.append("<table:table-row>" + "".join(
            f'<table:table-cell office:value-type="string"><text:p>{random_words(400)}'
            "</text:p></table:table-cell>" for _ in range(4)) + "</table:table-row>")
    table = (f'<table:table table:name="Data"><table:shapes>{picture(picture_bytes)}'
             '</table:shapes><table:table-column table:number-columns-repeated="4"/>'
             + "".join(rows) + "</table:table>")
    return document("spreadsheet", f"<office:spreadsheet>{table}</office:spreadsheet>")


def mixed_words(length):
    """Latin words with accents and Chinese words: RTF writes them as escapes."""
    words, size = [], 0
    while size < length:
        roll = rng.random()
        if roll < 0.25:
            word = "".join(rng.choices(CHINESE, k=rng.randint(1, 4)))
        elif roll < 0.6:
            word = "".join(rng.choices(ALPHABET[:60] + ACCENTED, k=rng.randint(2, 10)))
        else:
            word = "".join(rng.choices(ALPHABET, k=rng.randint(2, 10)))
        words.append(word)
        size += len(word.encode()) + 1
    return " ".join(words)


def rich_source(text_bytes):
    body = "".join(f"<text:p>{mixed_words(1500)}</text:p>" for _ in range(text_bytes // 1500))
    return document("text", f"<office:text>{body}</office:text>")


def main():
    out = sys.argv[1]
    with open(f"{out}/bench_docx.fodt", "w") as f:
        f.write(word_source(14_500_000, 8_600_000))
    with open(f"{out}/bench_xlsx.fods", "w") as f:
        f.write(sheet_source(34_000, 8_950_000))
    with open(f"{out}/bench_rtf.fodt", "w") as f:
        f.write(rich_source(3_900_000))


main()
