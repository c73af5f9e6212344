#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest: wine-run.sh <program> <args...>.
# The program's console ends its lines with CR LF; they leave here as LF, so
# that ctest reads the test list that GoogleTest prints line by line.
# WINEPREFIX chooses the Wine prefix (tools/run-tests.sh keeps one in build/).
set -o pipefail
export WINEDEBUG="${WINEDEBUG:--all}"
wine "$@" | tr -d '\r'
