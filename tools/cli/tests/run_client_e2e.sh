#!/usr/bin/env bash
# SPDX-License-Identifier: MIT
# torvex-cli's subcommands, JSON and exit statuses against torvex-sim.
#
#   run_client_e2e.sh --cli=PATH --sim=PATH [--older-lib=PATH]
#
# --older-lib: a library of 24 exports, without ConsultarUltimaSessaoFiscal.
#
# One activated simulator (code 12345678) on COM5 and on a fake USB bus, one that
# never answers on COM6; COM7 has nothing behind it.
set -u
here=$(cd "$(dirname "$0")" && pwd)
source "$here/sim_helpers.sh"
cli_and_sim_options run_client_e2e.sh "$@"
make_scratch torvex-cli-e2e

start_sim "$work/COM5" "$work/COM5" --activated
start_sim "$work/COM6" "$work/COM6" --fault silent
bash "$here/../../demo/fake_sysfs.sh" "$work" 900004019 "$(sed -n 's/^ready //p' "$work/COM5.out")"
export TORVEX_DEV_DIR=$work TORVEX_SYSFS_ROOT=$work/sys
unset TORVEX_CODE TORVEX_NEW_CODE
printf '12345678\n' >"$work/run/code.txt"
printf '87654321\n' >"$work/run/new-code.txt"

code() { env TORVEX_CODE=12345678 "$@"; }

# The subcommands, readable.
check 0 'serial number +NSERIE +900004019' code "$cli" --port 5 status
check 0 'state +ESTADO_OPERACAO +0 \(unblocked\)' "$cli" --port 5 status --code-file code.txt
check 0 '08000 SAT em operação' "$cli" --port 5 consult
check 0 '^900004019 +ttyACM0$' "$cli" find --code-file code.txt
check 0 'device log saved to sat-log.txt: [0-9]+ bytes' code "$cli" --port 5 logs -o sat-log.txt
check 0 '\|SAT\|' cat sat-log.txt
check 1 '04003 SAT já ativado \[device error\]' code "$cli" --port 5 activate --cnpj 16716114000172
check 0 '16000' code "$cli" --port 5 block
check 1 '16002' code "$cli" --port 5 block
check 0 '17000' code "$cli" --port 5 unblock
check 0 '18000' code env TORVEX_NEW_CODE=87654321 "$cli" --port 5 change-code
check 1 '16001' code "$cli" --port 5 block
check 0 '18000' "$cli" --port 5 change-code --code-file new-code.txt --new-code-file code.txt
# JSON: the named fields, the outcome; nothing else on standard output.
check 0 '"NSERIE": "900004019"' code "$cli" --port 5 --json status
check 0 '^900004019 ttyACM0 success$' sh -c "TORVEX_CODE=12345678 '$cli' --json --port 5 status |
  python3 -c 'import json,sys; d=json.load(sys.stdin); f=d[\"fields\"]; print(f[\"NSERIE\"], \"ttyACM0\", d[\"outcome\"])'"
check 0 '^900004019:ttyACM0$' sh -c "'$cli' --json find --code-file code.txt |
  python3 -c 'import json,sys; d=json.load(sys.stdin); print(*[s[\"serial\"]+\":\"+s[\"port\"] for s in d[\"sats\"]])'"
check 2 '"outcome": "transport-failure"' "$cli" --port 7 --json consult
# Transport failures: nothing behind the port, no reply in time.
check 2 'no answer from the SAT: Erro ao tentar abrir a porta \[transport failure\]' "$cli" --port 7 consult
check 2 '\|9999\|Timeout de comunica' "$cli" --port 6 ConsultarSAT 1
# Raw calls: the worst outcome counts.
check 1 'fields +: 5 \(device-error\)' "$cli" --port 5 ConsultarSAT 1 -- BloquearSAT 2 wrong
check 0 '== 2/2 ConsultarSAT' "$cli" --port 5 --session auto ConsultarSAT -- ConsultarSAT
# doctor: the simulator answering, a missing port, a port another process holds
# with flock(), no port at all; a port named by sattavio.ini.
check 0 'verdict: the SAT answers on COM5' "$cli" --port 5 doctor
check 3 'device: +.*/COM7 does not exist' "$cli" --port 7 doctor
check 3 'verdict: no SAT: the port COM7 .*does not exist; it was chosen with --port' "$cli" --port 7 doctor
python3 -c 'import fcntl, sys, time
port = open(sys.argv[1], "rb")
fcntl.flock(port, fcntl.LOCK_EX)
open(sys.argv[2], "w").close()
time.sleep(60)' "$work/COM5" "$work/held" </dev/null &
holder=$!
for _ in $(seq 100); do [ -e "$work/held" ] && break; sleep 0.05; done
check 4 "verdict: the port COM5 .*is held by another program: process $holder \\(python3\\)" "$cli" --port 5 doctor
kill "$holder"; wait "$holder" 2>/dev/null
check 3 'verdict: no port chosen or configured, and no SAT found on the USB bus: .*--port N.*PortaSAT' \
  env TORVEX_SYSFS_ROOT="$work/no-bus" "$cli" doctor
check 2 'no port chosen or configured, .*PortaSAT' env TORVEX_SYSFS_ROOT="$work/no-bus" "$cli" consult
printf '; PortaSAT=COM5\r\n  PortaSAT = COM7\r\n' >"$work/run/sattavio.ini"
check 3 'port: +COM7 .*configured by PortaSAT in sattavio.ini' "$cli" doctor
check 3 'port: +COM6 .*configured by TORVEX_PORTA' env TORVEX_PORTA=COM6 TORVEX_DEV_DIR="$work/none" "$cli" doctor
check 2 'the port COM7, configured by PortaSAT in sattavio.ini, did not open: torvex-cli doctor says why' \
  "$cli" consult
rm -f "$work/run/sattavio.ini"
# The client's own failures.
check 64 'no activation code' "$cli" --port 5 status
check 64 'unknown option --bogus' "$cli" --bogus
check 64 'cannot read the code file' "$cli" --port 5 status --code-file missing.txt
check 69 'cannot load' "$cli" --lib "$work/missing.so" consult
check 73 'cannot write' code "$cli" --port 5 logs -o "$work/no/such/dir/log.txt"
check 73 'cannot write .*/no/such/dir/cfe.xml' "$cli" --port 5 --session auto \
  EnviarDadosVenda 12345678 @"$here/../../../examples/venda.xml" --save-base64 "$work/no/such/dir/cfe.xml"
check 64 'past 2147483647' "$cli" --port 5 --session 2147483647 ConsultarSAT -- ConsultarSAT
check 0 'ConsultarSAT 2147483647' "$cli" --port 5 --session 2147483647 ConsultarSAT
# A library of 24 exports: loaded; what needs ConsultarUltimaSessaoFiscal refused by name.
older=""
for arg in "$@"; do case "$arg" in --older-lib=*) older=${arg#*=} ;; esac; done
if [ -n "$older" ]; then
  lacks="lacks ConsultarUltimaSessaoFiscal \(a library of 24 exports"
  check 0 '08000 SAT em operação' "$cli" --lib "$older" consult
  check 69 "^torvex-cli: .*$lacks" code "$cli" --lib "$older" last-session
  check 69 "^torvex-cli: .*$lacks" code "$cli" --lib "$older" wind-down --out "$work/wind-down"
  check 69 "^torvex-cli: .*$lacks" "$cli" --lib "$older" ConsultarSAT 1 -- ConsultarUltimaSessaoFiscal 2 12345678
  check 0 'verdict: the SAT answers on COM5' "$cli" --lib "$older" --port 5 doctor
fi
check 0 '^torvex-cli [0-9]+\.[0-9]+\.[0-9]+' "$cli" --version
exit $failed
