#!/usr/bin/env bash
# The settings page's tests in Debian's Chromium: installs the npm packages pinned in
# package-lock.json when node_modules is missing or the lock file has changed since, then runs
# every tests/page/*.test.mjs with Node's test runner. scripts/install-deps.sh installs Node.js,
# npm and Chromium.
set -euo pipefail
cd "$(dirname "$0")/../.."

for tool in node npm; do
  command -v "$tool" >/dev/null || { echo "page tests: $tool is missing; run scripts/install-deps.sh" >&2; exit 1; }
done

stamp=node_modules/.tamboro-lock.sha256
lock_sum=$(sha256sum package-lock.json | cut -d' ' -f1)
if [[ ! -f $stamp || $(<"$stamp") != "$lock_sum" ]]; then
  npm ci --no-audit --no-fund --loglevel=error
  echo "$lock_sum" >"$stamp"
fi

# Two files at a time where Node can (20 and later; Debian 12's own is 18): a test mostly waits on
# the browser, so two keep the cores busier.
concurrency=()
if node --test-concurrency=2 --version >/dev/null 2>&1; then concurrency=(--test-concurrency=2); fi
exec node --test "${concurrency[@]}" tests/page/*.test.mjs
