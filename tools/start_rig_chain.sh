#!/usr/bin/env bash
# Starts rigctld with the dummy rig and the WebSocket bridge in front of it, on loopback,
# prints the target URL for zovi-proxy and runs until interrupted; then stops both by pid.
#   tools/start_rig_chain.sh [RIG_PORT [BRIDGE_PORT]]
set -euo pipefail
cd "$(dirname "$0")/.."
rig_port=${1:-4532}
bridge_port=${2:-8765}

rigctld -m 1 -T 127.0.0.1 -t "$rig_port" &
rig_pid=$!
/usr/bin/python3 tools/ws_rig_bridge.py --port "$bridge_port" --rig-port "$rig_port" >/dev/null &
bridge_pid=$!
trap 'kill "$bridge_pid" "$rig_pid" 2>/dev/null; wait "$bridge_pid" "$rig_pid" 2>/dev/null || true' EXIT INT TERM

echo "rigctld (dummy rig) on 127.0.0.1:$rig_port, bridge on ws://127.0.0.1:$bridge_port/"
echo "try: zovi-proxy --target-url ws://127.0.0.1:$bridge_port/ --port 4533 --no-log-files"
echo "then: rigctl -m 2 -r 127.0.0.1:4533 f"
wait "$bridge_pid"
