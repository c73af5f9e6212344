#!/usr/bin/env bash
# The Windows qvdemo.exe's service endpoint under Wine, asked over loopback by
# curl on the build machine, as an operator's tools ask it: `--serve 0`, then
# /healthz, /readyz, /tables.json and /metrics answer, a second program is
# refused the same port, and SIGINT ends the service with its summary and
# nothing alive.
#   served_demo_wine.sh <wine prefix folder> <qvdemo.exe>
# Exits 77 (skipped) without curl.
set -euo pipefail

export WINEPREFIX="$1"
export WINEDEBUG="${WINEDEBUG:--all}"
program="$2"
readonly kLineGuardTenths=600     # 60 s for Wine to start the program
readonly kRequestGuardSeconds=20
readonly kTables=(mf_GetFuncList GetMsgsInQ GetBizsInfo GetSendIDInfo GetConfig GetTransferInfo)

if ! command -v curl >/dev/null; then
    echo "curl not found: install Debian's package curl (tools/setup.sh test)"
    exit 77
fi

work=$(mktemp -d)
wine "${program}" --serve 0 --rate 50 >"${work}/out" 2>"${work}/err" &
pid=$!
finish() {
    if kill -0 "${pid}" 2>/dev/null; then
        kill -KILL "${pid}"
    fi
    rm -rf "${work}"
}
trap finish EXIT

fail() {
    echo "FAILED: $*"
    echo "--- qvdemo's output:"
    tr -d '\r' <"${work}/out"
    echo "--- qvdemo's errors:"
    tr -d '\r' <"${work}/err"
    exit 1
}

port=""
for ((tenth = 0; tenth < kLineGuardTenths && ${#port} == 0; tenth++)); do
    kill -0 "${pid}" 2>/dev/null || fail "qvdemo.exe ended before it served"
    port=$(grep -o 'serving http://127\.0\.0\.1:[0-9]*/' "${work}/out" | grep -o '[0-9]*/$' | tr -d / || true)
    ((${#port})) || sleep 0.1
done
((${#port})) || fail "qvdemo.exe did not say where it serves"

# Sets `status`, `type` and `body` from GET <path>.
get() {
    local answer
    answer=$(curl -sS --max-time "${kRequestGuardSeconds}" -w '\n%{http_code} %{content_type}' \
        "http://127.0.0.1:${port}$1") || fail "GET $1: curl failed"
    body=${answer%$'\n'*}
    body=${body%$'\n'} # the endpoint ends its JSON with a newline
    local last=${answer##*$'\n'}
    status=${last%% *}
    type=${last#* }
}

get /healthz
[[ "${status}" == 200 && "${body}" == '{"status":"ok"}' ]] || fail "/healthz: ${status} ${body}"
get /readyz
[[ "${status}" == 200 && "${body}" == '{"ready":true}' ]] || fail "/readyz: ${status} ${body}"
get /tables.json
[[ "${status}" == 200 && "${type}" == application/json* ]] || fail "/tables.json: ${status} ${type}"
for table in "${kTables[@]}"; do
    grep -q "\"${table}\": {" <<<"${body}" || fail "/tables.json has no ${table}: ${body}"
done
get /metrics
[[ "${status}" == 200 && "${type}" == "text/plain; version=0.0.4; charset=utf-8" ]] || fail "/metrics: ${status} ${type}"
grep -q '^qv_transfers_total' <<<"${body}" || fail "/metrics has no qv_transfers_total: ${body}"

# Another program asking for the same port is refused, and says why.
second=0
wine "${program}" --serve "${port}" --rate 0 --run-for 1 >"${work}/second.out" 2>"${work}/second.err" || second=$?
[[ "${second}" == 1 ]] || fail "a second qvdemo.exe on port ${port} exited with ${second}"
grep -q "cannot listen on 127.0.0.1:${port}" "${work}/second.err" || fail "the second one did not say why: $(cat "${work}/second.err")"

kill -INT "${pid}"
code=0
wait "${pid}" || code=$?
[[ "${code}" == 0 ]] || fail "qvdemo.exe exited with ${code} after SIGINT"
tr -d '\r' <"${work}/out" | grep -q '0 messages alive' || fail "the summary does not show 0 messages alive"
echo "qvdemo.exe served /healthz, /readyz, /tables.json and /metrics on port ${port}, kept it, and stopped clean"
