#!/usr/bin/python3
"""WebSocket bridge to a rig-control daemon, for development, tests and the demo.

For every WebSocket connection it opens a TCP connection of its own to rigctld, sends each
text message to rigctld unchanged and each chunk rigctld answers back as one text message.
It offers the subprotocol "zovi-1" and pings every 20 seconds (--ping-interval).

Prints "PORT <n>" on standard output once it listens (useful with --port 0).
Run with Debian's interpreter: /usr/bin/python3 tools/ws_rig_bridge.py --rig-port 4532
"""
import argparse
import asyncio
import sys

import websockets


async def relay(ws, rig_host, rig_port):
    try:
        reader, writer = await asyncio.open_connection(rig_host, rig_port)
    except OSError as e:
        await ws.close(1011, "rig unreachable: %s" % e.strerror)
        return

    async def to_rig():
        async for message in ws:
            if isinstance(message, str):
                message = message.encode()
            writer.write(message)
            await writer.drain()

    async def to_client():
        while True:
            chunk = await reader.read(4096)
            if not chunk:
                return
            await ws.send(chunk.decode("utf-8", "replace"))

    tasks = [asyncio.ensure_future(to_rig()), asyncio.ensure_future(to_client())]
    try:
        await asyncio.wait(tasks, return_when=asyncio.FIRST_COMPLETED)
    finally:
        for task in tasks:
            task.cancel()
        writer.close()
        await ws.close()


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--host", default="127.0.0.1", help="address to listen on")
    parser.add_argument("--port", type=int, default=0, help="port to listen on (0: any free port)")
    parser.add_argument("--rig-host", default="127.0.0.1", help="rigctld address")
    parser.add_argument("--rig-port", type=int, default=4532, help="rigctld port")
    parser.add_argument("--ping-interval", type=float, default=20.0, help="seconds between pings")
    args = parser.parse_args()

    async def handler(ws, path=None):
        await relay(ws, args.rig_host, args.rig_port)

    server = await websockets.serve(handler, args.host, args.port, subprotocols=["zovi-1"],
                                    ping_interval=args.ping_interval)
    port = server.sockets[0].getsockname()[1]
    print("PORT %d" % port, flush=True)
    await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
