# Writes a workbook whose strings are inline strings, as a streaming writer
# does (XlsxWriter in constant-memory mode).
import sys

import xlsxwriter

workbook = xlsxwriter.Workbook(sys.argv[1], {"constant_memory": True})
sheet = workbook.add_worksheet("Inline")
sheet.write_string(0, 0, "Inline text")
sheet.write_number(0, 1, 42)
sheet.write_string(1, 0, "内联字符串")
sheet.write_rich_string(1, 1, "plain ", workbook.add_format({"bold": True}), "bold")
workbook.close()
