#!/usr/bin/env bash
# The page's browser test: web/test/run.sh <web build> <native build>.
# playwright-core comes from web/package-lock.json; the browser is the system's.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export ZOTA_WEB_BUILD=$(cd "$1" && pwd) ZOTA_NATIVE_BUILD=$(cd "$2" && pwd)
command -v chromium >/dev/null 2>&1 || [ -n "${CHROMIUM:-}" ] || {
  echo "the page's test needs chromium."
  echo "On Debian: sudo apt-get install chromium   (or run: bash .ci/run)"; exit 1; }
if [ ! -d "$here/node_modules/playwright-core" ]; then
  (cd "$here" && npm ci --no-audit --no-fund)
fi
[ -x "$ZOTA_NATIVE_BUILD/make_damaged_scp" ] || cmake --build "$ZOTA_NATIVE_BUILD" --target make_damaged_scp
cd "$here" && node --test test/
