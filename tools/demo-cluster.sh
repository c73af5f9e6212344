#!/usr/bin/env bash
# Runs the channel across processes on loopback: a two-server NATS cluster,
# one qvresponder on each server, and two qvdemo nodes, each connected to a
# different server (with the other as its fallback). Prints what each did and
# stops everything it started, also when interrupted.
#
# With --faults (root; iproute2, nftables, vde2) it runs on machines of
# their own instead, in network namespaces (tools/netns-lab.sh): three servers
# s1, s2, s3, a responder on s2 and one on s3, node a on s1 (s2 and s3 its
# fallbacks) behind a link that delays 50 +- 5 ms each way, node b on s2. While
# the nodes work, s1 is cut off from everything and healed again; it prints
# when node a failed over and the routes came back, then what each node,
# responder and server saw.
#
# Usage: tools/demo-cluster.sh [--faults] [BUILD_DIR] [-- QVDEMO_OPTIONS...]
#   BUILD_DIR defaults to build/demo; qvdemo and qvresponder must be built
#   there with the NATS parts (tools/setup.sh nats, then the demo preset).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build="${root}/build/demo"
faults=0
usage() {
    echo "usage: tools/demo-cluster.sh [--faults] [BUILD_DIR] [-- QVDEMO_OPTIONS...]"
    echo "  e.g. tools/demo-cluster.sh build/demo -- --async 2000 --sync 500"
    echo "  BUILD_DIR (default build/demo) holds qvdemo and qvresponder built with the NATS parts:"
    echo "  tools/setup.sh nats && cmake --preset demo && cmake --build --preset demo -j4"
}
case "${1:-}" in
    -h | --help) usage; exit 0 ;;
    --faults) faults=1; shift ;;
    --) ;;
    -*) echo "demo-cluster: unknown option $1" >&2; usage >&2; exit 2 ;;
esac
if [[ $# -gt 0 && "$1" != "--" ]]; then build=$1; shift; fi
[[ "${1:-}" == "--" ]] && shift
demo_options=("$@")
if ((faults)); then
    # A one-second ping: a silent server is left after about three seconds.
    ((${#demo_options[@]})) || demo_options=(--ping-ms 1000 --async 2000 --sync 600 --senders 4 --timeout 2000)
fi
((${#demo_options[@]})) || demo_options=(--async 20000 --sync 5000)

for program in "${build}/tools/qvdemo" "${build}/tools/qvresponder"; do
    [[ -x "${program}" ]] || {
        echo "demo-cluster: ${program} is not built (tools/setup.sh nats, then the demo preset)" >&2
        exit 1
    }
done
command -v nats-server >/dev/null || { echo "demo-cluster: nats-server is not installed (tools/setup.sh nats)" >&2; exit 1; }

work=$(mktemp -d "${TMPDIR:-/tmp}/qv-cluster-XXXXXX")
pids=()
lab_prefix=""
stop_all() {
    local pid
    for pid in "${pids[@]}"; do kill -TERM "${pid}" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "${pid}" 2>/dev/null || true; done
    [[ -z "${lab_prefix}" ]] || "${root}/tools/netns-lab.sh" down "${lab_prefix}" "${work}/lab"
    rm -rf "${work}"
}
trap stop_all EXIT

# Each node's summary and notices, then each responder's summary line,
# which it prints when it stops; pids holds the SERVERS servers first.
report_run() { # SERVERS RESPONDER_LABEL RESPONDER_NAME...
    local servers=$1 label=$2 node pid name
    shift 2
    for node in a b; do
        echo "node ${node}:"
        sed -n '/^Summary/,$p' "${work}/node-${node}.out" | tail -n +2
        grep '^qvdemo:' "${work}/node-${node}.out" | grep -v loaded || true
    done
    kill -TERM "${pids[@]:servers}" 2>/dev/null || true
    for pid in "${pids[@]:servers}"; do wait "${pid}" 2>/dev/null || true; done
    for name in "$@"; do echo "${label}${name}: $(tail -n 1 "${work}/responder-${name}.out")"; done
}

if ((faults)); then
    # shellcheck source=tools/demo-cluster-faults.sh
    source "${root}/tools/demo-cluster-faults.sh"
    exit "${status}"
fi

# Starts a server on free ports and sets client_<name> and cluster_<name>
# to its URLs.
start_server() {
    local name=$1 routes=$2 folder="${work}/$1"
    mkdir -p "${folder}"
    nats-server -a 127.0.0.1 -p -1 --cluster_name qvdemo --cluster nats://127.0.0.1:-1 \
        ${routes:+--routes "${routes}"} --server_name "${name}" --ports_file_dir "${folder}" \
        -l "${folder}/server.log" &
    local pid=$! ports="${folder}/nats-server_$!.ports"
    pids+=("${pid}")
    for _ in $(seq 200); do [[ -s "${ports}" ]] && break; sleep 0.05; done
    [[ -s "${ports}" ]] || { echo "demo-cluster: ${name} did not start; see ${folder}/server.log" >&2; exit 1; }
    read -r "client_${name}" "cluster_${name}" < <(sed -n 's/.*"nats":\["\([^"]*\)".*"cluster":\["\([^"]*\)".*/\1 \2/p' "${ports}") || true  # the file ends without a newline
}

start_server a ""
start_server b "${cluster_a}"
echo "servers       a ${client_a}, b ${client_b} (one cluster)"

for server in a b; do
    url_var="client_${server}"
    "${build}/tools/qvresponder" --server "${!url_var}" --name "responder-${server}" --quiet \
        >"${work}/responder-${server}.out" 2>&1 &
    pids+=($!)
done
sleep 0.5  # the responders subscribe and the route carries their interest

status=0
"${build}/tools/qvdemo" --router "${client_a},${client_b}" "${demo_options[@]}" >"${work}/node-a.out" 2>&1 &
node_a=$!
"${build}/tools/qvdemo" --router "${client_b},${client_a}" "${demo_options[@]}" >"${work}/node-b.out" 2>&1 &
node_b=$!
wait "${node_a}" || status=1
wait "${node_b}" || status=1

report_run 2 "responder " a b
exit "${status}"
