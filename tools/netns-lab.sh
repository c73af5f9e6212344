#!/usr/bin/env bash
# A private network of machines in network namespaces, for network fault
# tests and tools/demo-cluster.sh --faults: one namespace per node, each with
# one interface eth0 on 10.77.0.0/24, and one bridge in a namespace of its own
# joining them. Nothing reaches the machine's own namespace or anything
# outside: there is no link out and no route but the lab's subnet. Root only.
#
# A node given as NAME:DELAY is joined through a virtual wire
# (vde_switch and wirefilter) whose delay in each direction is DELAY ms
# (50+5: 45 to 55 ms, uniform).
# Faults are nftables rules in a node's namespace, in a table of their own.
#
# Usage: tools/netns-lab.sh COMMAND PREFIX ...
#   up PREFIX DIR NODE[:DELAY]...   makes the namespaces PREFIX-NODE; node i
#                                   (from 1) gets 10.77.0.i; prints
#                                   "NODE ADDRESS" lines; DIR holds the wire's
#                                   sockets and process ids
#   down PREFIX DIR                 stops the wires and removes every
#                                   namespace PREFIX-*; safe to repeat
#   cut PREFIX NODE [PEER]          drops every packet on NODE's link, or only
#                                   those between NODE and PEER
#   lossy PREFIX NODE PERCENT       drops PERCENT % of the packets on NODE's link
#   heal PREFIX NODE                removes NODE's fault rules
#   exec PREFIX NODE PROGRAM...     runs PROGRAM in NODE's namespace
#   check                           exits 0 when root and every tool is there,
#                                   else names what is missing and exits 1
set -euo pipefail

readonly subnet_prefix=10.77.0
readonly fault_table=qvfault
readonly tools=(ip nft vde_switch wirefilter)

die() { echo "netns-lab: $*" >&2; exit 1; }

check() {
    ((EUID == 0)) || die "needs root (network namespaces)"
    local tool missing=()
    for tool in "${tools[@]}"; do command -v "${tool}" >/dev/null || missing+=("${tool}"); done
    ((${#missing[@]} == 0)) || die "missing ${missing[*]} (Debian: iproute2 nftables vde2; tools/setup.sh test)"
    # A container may deny both even to root.
    [[ -c /dev/net/tun ]] || die "no /dev/net/tun for the delaying wire's taps"
    local probe="qvprobe$$"
    ip netns add "${probe}" 2>/dev/null || die "cannot make a network namespace here (a container without the rights?)"
    # In a chroot whose root is no mount point, a namespace is made but
    # nothing can run in it.
    if ! ip netns exec "${probe}" true 2>/dev/null; then
        ip netns del "${probe}"
        die "cannot run a program in a network namespace here (a chroot whose / is no mount point?)"
    fi
    ip netns del "${probe}"
}

address_of() { # PREFIX NODE
    ip -n "$1-$2" -4 -o addr show dev eth0 | awk '{ split($4, a, "/"); print a[1] }'
}

# Waits, bounded, for an interface that a daemon makes.
await_link() { # NAMESPACE LINK
    local _
    for _ in $(seq 100); do ip -n "$1" link show dev "$2" >/dev/null 2>&1 && return 0; sleep 0.05; done
    die "$2 did not appear in $1"
}

# A node joined through two switches and a wire between them: the node's
# switch owns eth0 in the node, the bridge side's switch a tap on the bridge.
join_by_wire() { # PREFIX DIR NODE DELAY
    local prefix=$1 dir=$2 node=$3 delay=$4
    ip netns exec "${prefix}-${node}" vde_switch -s "${dir}/${node}.node" -t eth0 -d -p "${dir}/${node}.node.pid"
    ip netns exec "${prefix}-br" vde_switch -s "${dir}/${node}.bridge" -t "${node}" -d -p "${dir}/${node}.bridge.pid"
    await_link "${prefix}-${node}" eth0
    await_link "${prefix}-br" "${node}"
    wirefilter -v "${dir}/${node}.node:${dir}/${node}.bridge" -d "${delay}U" --daemon \
        --pidfile "${dir}/${node}.wire.pid"
}

up() { # PREFIX DIR NODE[:DELAY]...
    local prefix=$1 dir=$2 spec node delay index=0
    shift 2
    ip netns add "${prefix}-br"
    ip -n "${prefix}-br" link add br0 type bridge
    ip -n "${prefix}-br" link set br0 up
    for spec in "$@"; do
        index=$((index + 1))
        node=${spec%%:*}
        delay=${spec#"${node}"}
        delay=${delay#:}
        ip netns add "${prefix}-${node}"
        ip -n "${prefix}-${node}" link set lo up
        if [[ -n "${delay}" ]]; then
            join_by_wire "${prefix}" "${dir}" "${node}" "${delay}"
        else
            ip -n "${prefix}-br" link add name "${node}" type veth peer name eth0 netns "${prefix}-${node}"
        fi
        ip -n "${prefix}-br" link set dev "${node}" master br0 up
        ip -n "${prefix}-${node}" addr add "${subnet_prefix}.${index}/24" dev eth0
        ip -n "${prefix}-${node}" link set eth0 up
        echo "${node} ${subnet_prefix}.${index}"
    done
}

down() { # PREFIX DIR
    local prefix=$1 dir=$2 pidfile namespace
    for pidfile in "${dir}"/*.pid; do
        if [[ -s "${pidfile}" ]]; then kill -TERM "$(cat "${pidfile}")" 2>/dev/null || true; fi
        rm -f "${pidfile}"
    done
    for namespace in $(ip netns list | awk -v p="${prefix}-" 'index($1, p) == 1 { print $1 }'); do
        ip netns del "${namespace}"
    done
}

# The node's fault table, made afresh: one chain for each direction on eth0
# (the node's own loopback is left alone).
apply() { # PREFIX NODE RULE [OUTBOUND_RULE]
    ip netns exec "$1-$2" nft -f - <<EOF
table inet ${fault_table}
delete table inet ${fault_table}
table inet ${fault_table} {
    chain inbound { type filter hook input priority -10; policy accept; iifname "eth0" $3; }
    chain outbound { type filter hook output priority -10; policy accept; oifname "eth0" ${4:-$3}; }
}
EOF
}

command=${1:-}
shift || true
case "${command}" in
    check) check ;;
    up) (($# >= 3)) || die "up PREFIX DIR NODE..."; check; up "$@" ;;
    down) (($# == 2)) || die "down PREFIX DIR"; down "$@" ;;
    cut)
        (($# == 2 || $# == 3)) || die "cut PREFIX NODE [PEER]"
        if (($# == 2)); then
            apply "$1" "$2" drop
        else
            peer=$(address_of "$1" "$3")
            apply "$1" "$2" "ip saddr ${peer} drop" "ip daddr ${peer} drop"
        fi
        ;;
    lossy) (($# == 3)) || die "lossy PREFIX NODE PERCENT"; apply "$1" "$2" "numgen random mod 100 < $3 drop" ;;
    heal) (($# == 2)) || die "heal PREFIX NODE"; ip netns exec "$1-$2" nft delete table inet "${fault_table}" 2>/dev/null || true ;;
    exec) (($# >= 3)) || die "exec PREFIX NODE PROGRAM..."; namespace="$1-$2"; shift 2; exec ip netns exec "${namespace}" "$@" ;;
    *) sed -n '2,/^set -euo/{/^set -euo/d; s/^# \{0,1\}//; p}' "$0" >&2; exit 2 ;;
esac
