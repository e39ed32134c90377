"""Reads every CSV file of a folder with Python's csv module and prints the rows as JSON.

Usage: read_csv.py FOLDER SEPARATOR
A separator of more than one character is a delimiter followed by blanks, which the reader
skips at the start of every field.
"""
import csv
import json
import os
import sys

folder, separator = sys.argv[1], sys.argv[2]
delimiter = separator[0]
skip = len(separator) > 1
if separator[1:].strip(" "):
    sys.exit("only a delimiter followed by blanks is supported: %r" % separator)
files = {}
for name in sorted(os.listdir(folder)):
    if not name.endswith(".csv"):
        continue
    with open(os.path.join(folder, name), newline="", encoding="utf-8") as f:
        files[name] = list(csv.reader(f, delimiter=delimiter, skipinitialspace=skip, strict=True))
json.dump(files, sys.stdout)
