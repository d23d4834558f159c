#!/usr/bin/python3
"""Prints a workbook's first sheet as JSON, read by independent readers: xlrd for .xls,
openpyxl for .xlsx. Heights in points, widths in characters, rows and columns from 0."""
import json
import sys

path = sys.argv[1]
out = {"cells": {}, "rowHeights": {}, "colWidths": {}}
if path.endswith(".xls"):
    import xlrd
    book = xlrd.open_workbook(path, formatting_info=True)
    sheet = book.sheet_by_index(0)
    out["sheets"] = book.sheet_names()
    for r in range(sheet.nrows):
        for c in range(sheet.ncols):
            cell = sheet.cell(r, c)
            if cell.ctype == xlrd.XL_CELL_TEXT:
                out["cells"]["%d,%d" % (r, c)] = cell.value
    for r, info in sheet.rowinfo_map.items():
        out["rowHeights"][str(r)] = info.height / 20.0
    for c, info in sheet.colinfo_map.items():
        out["colWidths"][str(c)] = info.width / 256.0
else:
    import openpyxl
    from openpyxl.utils import column_index_from_string
    book = openpyxl.load_workbook(path)
    sheet = book.worksheets[0]
    out["sheets"] = book.sheetnames
    for row in sheet.iter_rows():
        for cell in row:
            if cell.data_type == "s" and cell.value is not None:
                out["cells"]["%d,%d" % (cell.row - 1, cell.column - 1)] = cell.value
    for r, dim in sheet.row_dimensions.items():
        if dim.height is not None:
            out["rowHeights"][str(r - 1)] = dim.height
    for letter, dim in sheet.column_dimensions.items():
        if dim.customWidth:
            for c in range(dim.min, dim.max + 1):
                out["colWidths"][str(c - 1)] = round(dim.width, 2)
print(json.dumps(out))
