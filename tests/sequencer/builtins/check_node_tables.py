#!/usr/bin/python3
"""The checked-in node table rows are what the generator makes of the row list.

usage: check_node_tables.py BUILTINS_SOURCE_FOLDER
"""
import pathlib
import subprocess
import sys
import tempfile


def main():
    folder = pathlib.Path(sys.argv[1])
    with tempfile.TemporaryDirectory() as out:
        target = pathlib.Path(out) / "rows.cpp"
        subprocess.run([sys.executable, str(folder / "gen_node_tables.py"), str(folder / "node_tables.txt"),
                        str(target)], check=True)
        if target.read_text() != (folder / "node_table_rows.cpp").read_text():
            print("node_table_rows.cpp is stale: run gen_node_tables.py node_tables.txt node_table_rows.cpp")
            return 1
    print("node_table_rows.cpp matches node_tables.txt")
    return 0


if __name__ == "__main__":
    sys.exit(main())
