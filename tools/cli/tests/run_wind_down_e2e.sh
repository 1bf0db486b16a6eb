#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# torvex-cli last-session and wind-down against torvex-sim: a SAT with a CF-e
# still waiting for the SEFAZ (--offline), then the same SAT back online.
#
#   run_wind_down_e2e.sh --cli=PATH --sim=PATH
set -u
here=$(cd "$(dirname "$0")" && pwd)
examples=$(cd "$here/../../../examples" && pwd)
source "$here/sim_helpers.sh"
cli_and_sim_options run_wind_down_e2e.sh "$@"
make_scratch torvex-wind-down
export TORVEX_DEV_DIR=$work TORVEX_CODE=12345678
cp "$examples/venda.xml" "$work/run/"
state=$work/sat.state

# What report.json says, one value a line, for the checks below.
report() {
  python3 - "$1" <<'PY'
import hashlib, json, os, sys
folder = sys.argv[1]
d = json.load(open(os.path.join(folder, "report.json")))
before = d["state_before"]
print("serial", d["serial"])
print("exit", d["exit_status"], "ready", d["ready"])
print("pending", before["pending_cfe"]["count"], before["pending_cfe"]["first"])
print("after", d["state_after"]["state"], d["state_after"]["state_words"])
for f in d["files"]:
    data = open(os.path.join(folder, f["file"]), "rb").read()
    same = hashlib.sha256(data).hexdigest() == f["sha256"] and len(data) == f["bytes"]
    print("file", f["file"], "sha256-matches" if same else "sha256-DIFFERS")
print("verdict", d["verdict"])
PY
}

start_sim "$work/COM5" "$work/COM5" --activated --offline --state "$state"
check 1 '19003 Não existe sessão fiscal' "$cli" --port 5 last-session
check 0 '06000' "$cli" --port 5 --session auto EnviarDadosVenda 12345678 @venda.xml
check 0 'document saved to last.xml: [0-9]+ bytes' "$cli" --port 5 last-session --save-base64 last.xml
check 0 '<infCFe Id="CFe35' cat last.xml
check 73 'cannot write' "$cli" --port 5 last-session --save-base64 "$work/no/such/dir/x.xml"

# Offline: the sale waits in the working memory; the block is refused.
check 3 'refused: 1 CF-e still wait for the SEFAZ' "$cli" --port 5 wind-down --out w1 --block --yes
check 0 'pending 1 3527' report "$work/run/w1"
check 0 'file log.txt sha256-matches' report "$work/run/w1"
check 0 'file last-cfe.xml sha256-matches' report "$work/run/w1"
check 0 'after 0 0 \(unblocked\)' report "$work/run/w1"
check 0 '^serial 900004019$' report "$work/run/w1"
check 3 '"ready": false' "$cli" --port 5 --json wind-down --out w1b --block --yes
check 0 '06000' "$cli" --port 5 --session auto EnviarDadosVenda 12345678 @venda.xml
cmp -s "$work/run/last.xml" "$work/run/w1/last-cfe.xml" || { echo "FAILED: last-cfe.xml is not the last CF-e"; failed=1; }
stop_sims

# Online again, same state: the waiting CF-e go at start; not asked to block: 4.
start_sim "$work/COM5" "$work/COM5" --state "$state"
check 4 'not ready: the SAT is not blocked' "$cli" --port 5 wind-down --out w2
check 4 'not done: --block needs --yes' "$cli" --port 5 wind-down --out w2b --block
check 0 'pending 0 ' report "$work/run/w2"
check 0 '"verdict": "ready for deactivation on the SEFAZ portal"' \
  "$cli" --port 5 --json wind-down --out w3 --block --yes
check 0 '^exit 0 ready True' report "$work/run/w3"
check 0 'after 2 2 \(blocked by the taxpayer\)' report "$work/run/w3"
check 0 'verdict: ready for deactivation' cat "$work/run/w3/report.txt"
check 1 '06006' "$cli" --port 5 --session auto EnviarDadosVenda 12345678 @venda.xml
stop_sims

# No SAT behind the port: 2.
check 2 'the SAT did not answer' "$cli" --port 7 wind-down --out w4
exit $failed
