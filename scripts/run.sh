#!/usr/bin/env bash
# Installs what is missing, builds, and runs zovi-proxy.
#   scripts/run.sh                 the demo: a dummy rig behind a local WebSocket bridge,
#                                  with zovi-proxy listening on 127.0.0.1:4532 in front of it
#   scripts/run.sh OPTIONS...      zovi-proxy with these options (e.g. --target-url wss://...)
# Without options but with a configuration file in ./, ~/.zovi or /etc/zovi, it runs zovi-proxy.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target zovi-proxy -j"$(nproc)" | grep -v '^\[' || true
proxy=./build/zovi-proxy

has_config() {
  local dir
  for dir in . "${HOME:-}/.zovi" /etc/zovi; do
    compgen -G "$dir/zovi-proxy-config*" >/dev/null && return 0
  done
  return 1
}

if (($# > 0)) || has_config; then
  exec "$proxy" "$@"
fi

# The demo stack, on loopback only.
free_port() { /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
wait_port() {
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  echo "nothing listens on port $1" >&2
  return 1
}

pids=()
cleanup() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; }
trap cleanup EXIT
trap 'exit 0' INT TERM

rig_port=$(free_port)
rigctld -m 1 -T 127.0.0.1 -t "$rig_port" &
pids+=($!)
wait_port "$rig_port"

bridge_port=$(free_port)
/usr/bin/python3 tools/ws_rig_bridge.py --port "$bridge_port" --rig-port "$rig_port" >/dev/null &
pids+=($!)
wait_port "$bridge_port"

cat >&2 <<MSG
Demo: a dummy rig (rigctld -m 1) behind a WebSocket bridge at ws://127.0.0.1:$bridge_port/,
zovi-proxy on 127.0.0.1:4532 in front of it. In another terminal try:  rigctl -m 2 -r 127.0.0.1:4532 f
Ctrl-C stops everything.
MSG
"$proxy" --ip-address 127.0.0.1 --port 4532 --target-url "ws://127.0.0.1:$bridge_port/" --log-level debug &
pids+=($!)
wait "${pids[-1]}" || true
