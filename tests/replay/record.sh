#!/usr/bin/env bash
# Records the suite's committed fixtures (recording/) through the development host: the main
# paths and the errors of each method of KIVO.Core.Network.OVS, each call on a state written
# for it. Run it again after an intended change of the module's replies or traces:
#   tests/replay/record.sh build/bin/webapi-host
set -euo pipefail

host=${1:?usage: record.sh WEBAPI_HOST}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export HOME=$work XDG_STATE_HOME=$work/state
unset OVS_SIM_STATE
rm -rf "$here/recording"

api=KIVO.Core.Network.OVS
ports='"br0": {"type": "ovs-master"}, "eth0": {"type": "ethernet"}, "eth1": {"type": "ethernet"},
  "eth0.10": {"lower": "eth0", "type": "vlan", "vlan_id": 10}'

# device RUNNING REGISTRY FEASIBILITY: the state file the next call sees.
device() {
  printf '{"feasibility": %s, "interfaces": {%s}, "ovs_running": %s, "registry": %s}\n' \
    "$3" "$ports" "$1" "$2" >"$work/device.json"
}

# call [--fault NAME]... METHOD [PARAMS]: recorded; an error answered by the module is expected
# here too.
call() {
  local options=()
  while [ "$1" = --fault ]; do
    options+=("$1" "$2")
    shift 2
  done
  "$host" call --state "$work/device.json" --record "$here/recording" "${options[@]}" "$api" "$@" \
    >/dev/null || [ $? -eq 1 ]
}

registered='{"HXM": {"eth0": "access", "eth1": "trunk"}}'

device false '{}' '{}'
call get
call list
call check
call set '{"enable": true, "if_list": [{"ifname": "eth0.10", "mode": "access"}, {"ifname": "eth1", "mode": "trunk"}]}'
call set '{"enable": true}'
call set '{"if_list": []}'
call set '{"enable": "true", "if_list": []}'
call --fault registry-refuses set '{"enable": true, "if_list": [{"ifname": "eth1", "mode": "trunk"}]}'

device true "$registered" '{}'
call get
call list
call check
call set '{"enable": false, "if_list": [{"ifname": "eth0", "mode": "access"}, {"ifname": "eth1", "mode": "trunk"}]}'

device false '{}' '{"9": {"hard": ["eth1 is a member of a link aggregation"], "soft": ["a soft one"]}}'
call check
device true "$registered" '{"10": {"soft": ["HXM still uses OVS", "another registrant"]}}'
call check
