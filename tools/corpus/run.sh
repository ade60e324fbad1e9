#!/usr/bin/env bash
# The slap-detection corpus from start to end: fetches the pinned packages, builds the scenes
# (once; a rerun gives the same files) and prints the table of tools/corpus/evaluate.py for the
# classic and the strict analysis. Needs a built tamboro-analyze (make build) and the tools of
# scripts/install-tool-deps.sh.
# Usage: tools/corpus/run.sh [WORK]   (default /tmp/tamboro-corpus; about 500 MB)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-/tmp/tamboro-corpus}
analyze=${TAMBORO_ANALYZE:-$root/build/tools/analyze/tamboro-analyze}

[[ -x "$analyze" ]] || { echo "run.sh: $analyze is missing: make build first" >&2; exit 1; }
"$here/fetch_packages.sh" "$work"
[[ -f "$work/labels.json" ]] || python3 "$here/make_corpus.py" "$work"
python3 "$here/evaluate.py" "$work" --analyze "$analyze"
