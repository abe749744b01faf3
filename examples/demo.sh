#!/bin/sh
# Pipes the demo script into the built runner: it edits a copy of the bundled workbook, patches fresh
# cached results into it through the office, and prints them.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
DEMO_BOOK="$here/demo_book.xlsx" "$here/../dist-linux/python_runner/runner" < "$here/demo_script.py"
