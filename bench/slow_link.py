#!/usr/bin/env python3
"""A TCP relay that behaves like a slow link: every byte each way crosses one shared line of
RATE megabits per second (a queue in front of it, as a router's buffer) and arrives DELAY_MS
milliseconds after it left the line, so that a round trip costs twice that. It counts the bytes
each way into WIRE_FILE ("up down").

Usage: slow_link.py TARGET_PORT RATE_MBIT DELAY_MS WIRE_FILE   (prints the port it listens on)
"""
import collections
import socket
import sys
import threading
import time

target, rate_mbit, delay_ms, out = int(sys.argv[1]), float(sys.argv[2]), float(sys.argv[3]), sys.argv[4]
rate = rate_mbit * 1e6 / 8  # bytes per second
delay = delay_ms / 1000.0
# Bytes a direction may hold in flight and queued before the sender is held back: the link's
# bandwidth-delay product and a router's buffer of about as much again.
WINDOW = max(64 * 1024, int(2 * rate * delay) + 64 * 1024)
PIECE = 16 * 1024

counts = [0, 0]
counts_lock = threading.Lock()


class Line:
    """One direction of the link: when the line is next free, shared by every connection."""

    def __init__(self):
        self.lock = threading.Lock()
        self.free_at = 0.0

    def send_time(self, n):
        with self.lock:
            start = max(self.free_at, time.monotonic())
            self.free_at = start + n / rate
            return self.free_at


lines = (Line(), Line())


def pump(src, dst, direction):
    queue = collections.deque()
    cond = threading.Condition()
    held = [0]
    done = [False]

    def deliver():
        while True:
            with cond:
                while not queue and not done[0]:
                    cond.wait()
                if not queue:
                    break
                at, data = queue[0]
            wait = at - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                dst.sendall(data)
            except OSError:
                break
            with cond:
                queue.popleft()
                held[0] -= len(data)
                cond.notify_all()
        try:
            dst.shutdown(socket.SHUT_WR)
        except OSError:
            pass

    sender = threading.Thread(target=deliver, daemon=True)
    sender.start()
    try:
        while True:
            with cond:
                while held[0] >= WINDOW:
                    cond.wait()
            data = src.recv(PIECE)
            if not data:
                break
            arrives = lines[direction].send_time(len(data)) + delay
            with counts_lock:
                counts[direction] += len(data)
                with open(out, "w") as f:
                    f.write(f"{counts[0]} {counts[1]}\n")
            with cond:
                queue.append((arrives, data))
                held[0] += len(data)
                cond.notify_all()
    except OSError:
        pass
    with cond:
        done[0] = True
        cond.notify_all()


listener = socket.socket()
listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(("127.0.0.1", 0))
listener.listen(64)
print(listener.getsockname()[1], flush=True)
while True:
    client, _ = listener.accept()
    server = socket.create_connection(("127.0.0.1", target))
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    threading.Thread(target=pump, args=(client, server, 0), daemon=True).start()
    threading.Thread(target=pump, args=(server, client, 1), daemon=True).start()
