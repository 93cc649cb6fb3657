#!/usr/bin/env bash
# Runs the cross-built tests under wine, in a wine prefix of their own that is
# made for the run and removed after it.
# Usage: wine_ctest.sh <build folder> [jobs]
set -euo pipefail
build=$1
jobs=${2:-2}
if ! command -v wine >/dev/null 2>&1; then
  echo "make test-windows needs wine."
  echo "On Debian: sudo apt-get install --no-install-recommends wine wine64"
  exit 1
fi

prefix=$(mktemp -d "${TMPDIR:-/tmp}/zota-wine-XXXXXX")
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winedbg.exe=d" LANG=C.UTF-8
cleanup() {
  wineserver -k </dev/null >/dev/null 2>&1 || true
  rm -rf "$prefix"
}
trap cleanup EXIT

# Every step has its standard streams redirected: wine's service processes
# outlive them and would otherwise hold ctest's pipes open, so that it waits
# for ever. The server stays up for the whole run instead of starting with
# every test.
wineboot -i </dev/null >/dev/null 2>&1
wineserver -w </dev/null >/dev/null 2>&1
setsid wineserver -p </dev/null >/dev/null 2>&1 &
wine cmd /c exit </dev/null >/dev/null 2>&1

cd "$build"
# Under wine a test process now and then dies at its start, before any test ran
# (no output, 0 s) when the machine is loaded; such a test is run again, up to
# twice. A test that fails on its own fails every time and still fails the run.
ctest --output-on-failure -j "$jobs" --repeat until-pass:3
