#!/usr/bin/env bash
# The slap-detection corpus from start to end: fetches the pinned packages, builds the scenes of
# every part (once; a rerun gives the same files), prints the tables of tools/corpus/evaluate.py
# (the app's analyses over the training set, the fixed held-out set and the held-out set through
# laptop microphones), then those of held_out_groups.py (the model families left out one package
# group at a time, and the learning curve). Needs a built tamboro-analyze (make build) and the
# tools of scripts/install-tool-deps.sh. Options after WORK go to evaluate.py (for example
# --analyses classic,strict or --set held-out); with options, held_out_groups.py is not run.
# Usage: tools/corpus/run.sh [WORK [EVALUATE OPTIONS...]]   (default /tmp/tamboro-corpus; about 6 GB)
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
work=${1:-/tmp/tamboro-corpus}
shift $(($# > 0 ? 1 : 0))
analyze=${TAMBORO_ANALYZE:-$root/build/tools/analyze/tamboro-analyze}

[[ -x "$analyze" ]] || { echo "run.sh: $analyze is missing: make build first" >&2; exit 1; }
"$here/fetch_packages.sh" "$work"
# Parts already made are kept; a missing part is made (the laptop one from the held-out scenes).
for part in training held-out wide held-out-laptop; do
  if ! grep -q "\"part\": \"$part\"" "$work/labels.json" 2>/dev/null; then
    /usr/bin/python3 "$here/make_corpus.py" "$work" --part "$part"
  fi
done
/usr/bin/python3 "$here/evaluate.py" "$work" --analyze "$analyze" "$@"
if [[ $# -eq 0 ]]; then
  echo
  (cd "$here" && /usr/bin/python3 held_out_groups.py "$work" --analyze "$analyze")
fi
