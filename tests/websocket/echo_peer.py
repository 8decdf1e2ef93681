"""A WebSocket server built on an independent implementation, for the client's tests.

Prints "port N" once it listens on 127.0.0.1, then "closed CODE" whenever a connection has
ended (CODE is the status the client sent back). Text commands it understands:
  info              answers with the extension and protocol headers and the user agent
  ping DATA         pings with DATA, answers "pong DATA" once the pong came (or "no pong")
  close CODE REASON closes with that status and reason
  big N             answers with a text message of N bytes
  drop              drops the connection (TCP close, no close frame, no TLS close)
anything else is echoed with its own type.
"""
import asyncio
import ssl
import sys

import websockets


async def handler(ws, path=None):
    try:
        async for message in ws:
            if isinstance(message, str) and message == "info":
                await ws.send("extensions=%s|protocol=%s|agent=%s" % (
                    ws.response_headers.get("Sec-WebSocket-Extensions", ""),
                    ws.response_headers.get("Sec-WebSocket-Protocol", ""),
                    ws.request_headers.get("User-Agent", "")))
            elif isinstance(message, str) and message.startswith("ping "):
                waiter = await ws.ping(message[5:])
                try:
                    await asyncio.wait_for(waiter, 5)
                    await ws.send("pong " + message[5:])
                except asyncio.TimeoutError:
                    await ws.send("no pong")
            elif isinstance(message, str) and message.startswith("close "):
                code, _, reason = message[6:].partition(" ")
                await ws.close(int(code), reason)
            elif isinstance(message, str) and message == "drop":
                ws.transport.abort()
                break
            elif isinstance(message, str) and message.startswith("big "):
                await ws.send("x" * int(message[4:]))
            else:
                await ws.send(message)
    except websockets.ConnectionClosed:
        pass
    print("closed %s" % ws.close_code, flush=True)


async def main():
    # With two arguments, a certificate and its key: TLS (wss).
    context = None
    if len(sys.argv) == 3:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[1], sys.argv[2])
    async with websockets.serve(handler, "127.0.0.1", 0, subprotocols=["zovi-1"], ssl=context,
                                compression="deflate", close_timeout=2) as server:
        print("port %d" % server.sockets[0].getsockname()[1], flush=True)
        # Bounded life: the test kills it long before this.
        await asyncio.sleep(600)


if __name__ == "__main__":
    asyncio.run(main())
    sys.exit(0)
