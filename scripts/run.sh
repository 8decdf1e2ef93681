#!/usr/bin/env bash
# Installs what is missing, builds, and runs zovi-proxy.
#   scripts/run.sh                 the demo: a dummy rig behind a local WebSocket bridge,
#                                  with zovi-proxy listening on 127.0.0.1:4532 in front of it
#   scripts/run.sh OPTIONS...      zovi-proxy with these options (e.g. --target-url wss://...)
# Without options but with a configuration file that names a target (in ./, ~/.zovi or
# /etc/zovi), it runs zovi-proxy.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

# Configuring takes the build time and the source revision, so a configure on every start would
# rebuild the program every time. Configure only when there is no build folder yet, or when the
# revision it was made from is no longer the checked-out one (so that `version` tells the truth);
# otherwise the build tool rebuilds only what changed, or nothing.
revision=$(git rev-parse --short=7 HEAD 2>/dev/null || echo 0000000)
if [[ ! -f build/build.ninja ]] || ! grep -qs "ZOVI_BUILD_HASH \"$revision\"" build/generated/build_values.h; then
  echo "Configuring the build in build/ ..." >&2
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
if [[ -x build/zovi-proxy ]]; then
  echo "Building zovi-proxy in build/ (only what changed) ..." >&2
else
  echo "Building zovi-proxy in build/ (the first build takes several minutes) ..." >&2
fi
cmake --build build --target zovi-proxy -j"$(nproc)" >&2
proxy=./build/zovi-proxy

# Whether the first configuration file found names a target (the installed /etc/zovi one does
# not: it only keeps the listener on this machine).
has_config() {
  local dir file
  for dir in . "${HOME:-}/.zovi" /etc/zovi; do
    for file in "$dir"/zovi-proxy-config*; do
      [[ -f $file ]] || continue
      grep -qi targeturl "$file"
      return
    done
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
Demo: a dummy rig (rigctld -m 1) on 127.0.0.1:$rig_port, behind a WebSocket bridge at
ws://127.0.0.1:$bridge_port/, with zovi-proxy on 127.0.0.1:4532 in front of it.
In another terminal try:  rigctl -m 2 -r 127.0.0.1:4532 f
(or talk to the dummy rig directly:  rigctl -m 2 -r 127.0.0.1:$rig_port f)
Ctrl-C stops everything.
MSG
"$proxy" --ip-address 127.0.0.1 --port 4532 --target-url "ws://127.0.0.1:$bridge_port/" --log-level debug &
pids+=($!)
wait "${pids[-1]}" || true
