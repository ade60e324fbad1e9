#!/usr/bin/env bash
# The slap-detection corpus from start to end: fetches the pinned packages, builds the scenes of
# both sets (once; a rerun gives the same files) and prints the tables of tools/corpus/evaluate.py,
# the training set's and the held-out set's. Needs a built tamboro-analyze (make build) and the
# tools of scripts/install-tool-deps.sh. Options after WORK go to evaluate.py (for example
# --analyses classic,strict or --set held-out).
# Usage: tools/corpus/run.sh [WORK [EVALUATE OPTIONS...]]   (default /tmp/tamboro-corpus; about 2 GB)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-/tmp/tamboro-corpus}
shift $(($# > 0 ? 1 : 0))
analyze=${TAMBORO_ANALYZE:-$root/build/tools/analyze/tamboro-analyze}

[[ -x "$analyze" ]] || { echo "run.sh: $analyze is missing: make build first" >&2; exit 1; }
"$here/fetch_packages.sh" "$work"
# Scenes made before the held-out set existed are kept; the missing set is made.
for set in training held-out; do
  if ! grep -q "\"set\": \"$set\"" "$work/labels.json" 2>/dev/null; then
    python3 "$here/make_corpus.py" "$work" --set "$set"
  fi
done
python3 "$here/evaluate.py" "$work" --analyze "$analyze" "$@"
