# shellcheck shell=bash disable=SC2154,SC2034  # shares the variables of tools/demo-cluster.sh
# The --faults run of tools/demo-cluster.sh, which sources this file with
# root, build, work, pids, lab_prefix and demo_options set and its clean-up
# trapped; it sets status. Machines in network namespaces (tools/netns-lab.sh):
#   s1 s2 s3   one nats-server cluster, routes between all three
#   a          qvdemo on s1 (then s2, s3), its link delayed 50 +- 5 ms each way
#   b          qvdemo on s2 (then s3)
#   r2 r3      a qvresponder on s2 and on s3
# While the nodes work, s1 is cut off from everything, and healed once the
# others have seen it go.

lab="${root}/tools/netns-lab.sh"
"${lab}" check
lab_prefix="qvdc$$"
mkdir -p "${work}/lab"
"${lab}" up "${lab_prefix}" "${work}/lab" s1 s2 s3 a:50+5 b r2 r3 >/dev/null
servers=(s1 s2 s3)
declare -A address=([s1]=10.77.0.1 [s2]=10.77.0.2 [s3]=10.77.0.3)
url() { echo "nats://${address[$1]}:4222"; }
now_ms() { date +%s%3N; }

# A monitoring page of a server, read from inside its namespace.
page() { # SERVER PAGE
    # shellcheck disable=SC2016  # expanded by the inner shell
    "${lab}" exec "${lab_prefix}" "$1" timeout 2 bash -c \
        'exec 3<>"/dev/tcp/$0/8222" && printf "GET /%s HTTP/1.0\r\n\r\n" "$1" >&3 && cat <&3' \
        "${address[$1]}" "$2" 2>/dev/null || true
}
routes() { page "$1" routez | sed -n 's/.*"num_routes": *\([0-9]*\).*/\1/p'; }
demo_clients() { page "$1" connz | grep -c '"name": *"qvdemo"' || true; }
messages_in() { page "$1" varz | sed -n 's/^ *"in_msgs": *\([0-9]*\).*/\1/p'; }

# Waits (at most 30 s) until the command's output is the value; the wait in ms,
# or "never".
await() { # VALUE COMMAND...
    local value=$1 start _
    shift
    start=$(now_ms)
    for _ in $(seq 300); do
        [[ "$("$@")" == "${value}" ]] && { echo "$(($(now_ms) - start))"; return 0; }
        sleep 0.1
    done
    echo never
}
all_routes() { local s out=""; for s in "${servers[@]}"; do out+="$(routes "${s}") "; done; echo "${out}"; }
fallback_clients() { echo $(($(demo_clients s2) + $(demo_clients s3))); }

for server in "${servers[@]}"; do
    peers=""
    for other in "${servers[@]}"; do
        [[ "${other}" == "${server}" ]] || peers+="${peers:+, }nats://${address[${other}]}:6222"
    done
    cat >"${work}/${server}.conf" <<EOF
server_name: ${server}
listen: ${address[${server}]}:4222
http: ${address[${server}]}:8222
ping_interval: "1s"
ping_max: 2
log_file: "${work}/${server}.log"
cluster { name: qvdemo, listen: ${address[${server}]}:6222, routes: [${peers}] }
EOF
    "${lab}" exec "${lab_prefix}" "${server}" nats-server -c "${work}/${server}.conf" &
    pids+=($!)
done
if [[ "$(await "2 2 2 " all_routes)" == never ]]; then
    echo "demo-cluster: the cluster did not form" >&2
    status=1
    return
fi
echo "servers       s1 $(url s1), s2 $(url s2), s3 $(url s3) (one cluster, each in its namespace)"

for server in s2 s3; do
    "${lab}" exec "${lab_prefix}" "r${server#s}" "${build}/tools/qvresponder" --server "$(url "${server}")" \
        --name "responder-${server}" --quiet >"${work}/responder-${server}.out" 2>&1 &
    pids+=($!)
done
# The responders' interest has reached s1 when its routes carry it.
carries_requests() { page s1 'routez?subs=1' | grep -c -m1 '"qv.requests' || true; }
await 1 carries_requests >/dev/null

status=0
"${lab}" exec "${lab_prefix}" a "${build}/tools/qvdemo" --router "$(url s1),$(url s2),$(url s3)" --allow-loss \
    "${demo_options[@]}" \
    >"${work}/node-a.out" 2>&1 &
node_a=$!
pids+=("${node_a}")
"${lab}" exec "${lab_prefix}" b "${build}/tools/qvdemo" --router "$(url s2),$(url s3)" --allow-loss "${demo_options[@]}" \
    >"${work}/node-b.out" 2>&1 &
node_b=$!
pids+=("${node_b}")
echo "nodes         a on s1 through a 50 +- 5 ms link each way, b on s2"

# The fault: once node a's traffic flows through s1, s1 is cut off.
for _ in $(seq 300); do (($(messages_in s1 || echo 0) >= 200)) && break; sleep 0.1; done
clients_before=$(fallback_clients)
"${lab}" cut "${lab_prefix}" s1
echo "partition     s1 cut off from everything"
echo "              node a on another server after $(await $((clients_before + 1)) fallback_clients) ms"
echo "              s1's routes all gone $(await "0 1 1 " all_routes) ms after that"
"${lab}" heal "${lab_prefix}" s1
echo "healed        s1 back, routes whole again after $(await "2 2 2 " all_routes) ms"

wait "${node_a}" || status=1
wait "${node_b}" || status=1
report_run 3 "responder on " s2 s3
for server in "${servers[@]}"; do
    echo "server ${server} saw:"
    grep 'connection closed' "${work}/${server}.log" | grep -v 'Duplicate Route' | cut -d' ' -f3- | sed 's/^/    /' || true
done
