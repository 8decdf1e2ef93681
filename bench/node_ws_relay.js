// A Node relay with the `ws` package, for comparison only: each TCP client gets a WebSocket
// connection of its own; every newline-terminated command goes out as one text message and
// every message's payload is written back to the client.
//
//   node node_ws_relay.js PORT TARGET_URL      (the `ws` package on NODE_PATH)
'use strict';
const net = require('net');
const WebSocket = require('ws');

const [port, target] = process.argv.slice(2);

net
  .createServer((socket) => {
    socket.setNoDelay(true);
    const ws = new WebSocket(target, 'zovi-1', { perMessageDeflate: false });
    const waiting = [];
    let pending = Buffer.alloc(0);
    ws.on('open', () => {
      for (const line of waiting) ws.send(line, { binary: false });
      waiting.length = 0;
    });
    ws.on('message', (data) => socket.write(data));
    ws.on('close', () => socket.destroy());
    ws.on('error', () => socket.destroy());
    socket.on('data', (chunk) => {
      pending = Buffer.concat([pending, chunk]);
      for (let at = pending.indexOf(10); at >= 0; at = pending.indexOf(10)) {
        const line = pending.subarray(0, at + 1);
        pending = pending.subarray(at + 1);
        if (ws.readyState === WebSocket.OPEN) ws.send(line, { binary: false });
        else waiting.push(line);
      }
    });
    socket.on('close', () => ws.terminate());
    socket.on('error', () => ws.terminate());
  })
  .listen(Number(port), '127.0.0.1');
