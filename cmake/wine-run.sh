#!/usr/bin/env bash
# Runs a Windows program under Wine for ctest:
#   wine-run.sh <wine prefix folder> <program> <arguments...>
# The program's console ends its lines with CR LF; they leave here as LF, so
# that ctest reads the test list that GoogleTest prints line by line.
set -o pipefail
export WINEPREFIX="$1"
shift
export WINEDEBUG="${WINEDEBUG:--all}"
wine "$@" | tr -d '\r'
