#!/usr/bin/env python3
"""A WAN-like link on this computer: listens on 127.0.0.1 and a free port, forwards every
connection to the target, and delivers each piece of data in either direction half a round trip
after it arrived (and no faster than the link rate, when one is given), in order.

    relay.py TARGET_PORT [--rtt-ms 40] [--mbit 0] [--port-file FILE]

Prints the port it listens on (and writes it to FILE); counts the connections it carries, one
line per connection in its output when each opens ("open N") and when each ends ("connection N:
up A bytes, down B bytes"): every TCP connection a client made, with requests on it or not."""
import argparse
import asyncio
import sys
import time


async def pipe(reader, writer, delay, rate, counter):
    """Copies reader to writer; each piece leaves delay seconds after it arrived, and the pieces
    leave one after another at the link's rate."""
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def deliver():
        free_at = 0.0  # when the link has sent the previous piece
        while True:
            due, data = await queue.get()
            if data is None:
                break
            if rate:
                due = max(due, free_at) + len(data) * 8 / rate
                free_at = due
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            writer.write(data)
            await writer.drain()
        try:
            writer.write_eof()
        except (OSError, RuntimeError):
            pass

    sender = asyncio.create_task(deliver())
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            counter[0] += len(data)
            queue.put_nowait((loop.time() + delay, data))
    except (ConnectionError, OSError):
        pass
    queue.put_nowait((loop.time() + delay, None))
    try:
        await sender
    except (ConnectionError, OSError):
        pass


async def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("target", type=int)
    parser.add_argument("--rtt-ms", type=float, default=40.0)
    parser.add_argument("--mbit", type=float, default=0.0)
    parser.add_argument("--port-file")
    args = parser.parse_args()
    delay = args.rtt_ms / 2000.0
    rate = args.mbit * 1e6
    serial = 0

    async def carry(client_reader, client_writer):
        nonlocal serial
        serial += 1
        number = serial
        print(f"open {number}", flush=True)
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", args.target)
        except OSError:
            client_writer.close()
            return
        for w in (client_writer, server_writer):
            sock = w.get_extra_info("socket")
            if sock is not None:
                import socket
                sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        up, down = [0], [0]
        await asyncio.gather(pipe(client_reader, server_writer, delay, rate, up),
                             pipe(server_reader, client_writer, delay, rate, down))
        for w in (client_writer, server_writer):
            w.close()
        print(f"connection {number}: up {up[0]} bytes, down {down[0]} bytes", flush=True)

    server = await asyncio.start_server(carry, "127.0.0.1", 0)
    port = server.sockets[0].getsockname()[1]
    if args.port_file:
        with open(args.port_file, "w") as f:
            f.write(f"{port}\n")
    print(port, flush=True)
    async with server:
        await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
