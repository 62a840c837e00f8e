"""Moves IP packets between tb0 of this namespace and tb0 of another, with netem's faults."""
import ctypes
import fcntl
import heapq
import os
import random
import re
import select
import signal
import struct
import sys
import time

TUNSETIFF = 0x400454CA
IFF_TUN = 0x0001
IFF_NO_PI = 0x1000
CLONE_NEWNET = 0x40000000


def attach(name):
    fd = os.open("/dev/net/tun", os.O_RDWR | os.O_NONBLOCK)
    fcntl.ioctl(fd, TUNSETIFF, struct.pack("16sH", name.encode(), IFF_TUN | IFF_NO_PI))
    return fd


def enter(namespace):
    libc = ctypes.CDLL(None, use_errno=True)
    fd = os.open("/run/netns/" + namespace, os.O_RDONLY)
    if libc.setns(fd, CLONE_NEWNET) != 0:
        raise OSError(ctypes.get_errno(), "setns " + namespace)
    os.close(fd)


def seconds(text):
    m = re.fullmatch(r"([0-9.]+)(us|ms|s)?", text)
    return float(m.group(1)) * {"us": 1e-6, "ms": 1e-3, "s": 1.0, None: 1e-6}[m.group(2)]


def percent(text):
    return float(text.rstrip("%")) / 100


def bits_per_second(text):
    m = re.fullmatch(r"([0-9.]+)([kKmMgG]?)(bit|bps)", text)
    value = float(m.group(1)) * {"": 1, "k": 1e3, "K": 1e3, "m": 1e6, "M": 1e6, "g": 1e9, "G": 1e9}[m.group(2)]
    return value * (8 if m.group(3) == "bps" else 1)


counts = {"passed": 0, "lost": 0, "overflowed": 0, "early": 0}


class Direction:
    """One direction of the wire, with netem's settings: delay, loss, reorder, rate, limit."""

    def __init__(self, spec):
        self.delay = 0.0
        self.loss = 0.0
        self.reorder = 0.0
        self.correlation = 0.0
        self.rate = 0.0
        self.limit = 1000
        self.queued = 0
        self.free_at = 0.0
        self.last = random.random()
        words = spec.split()
        i = 0
        while i < len(words):
            word = words[i]
            value = words[i + 1]
            i += 2
            if word == "delay":
                self.delay = seconds(value)
            elif word == "loss":
                self.loss = percent(value)
            elif word == "reorder":
                self.reorder = percent(value)
                if i < len(words) and words[i].endswith("%"):
                    self.correlation = percent(words[i])
                    i += 1
            elif word == "rate":
                self.rate = bits_per_second(value)
            elif word == "limit":
                self.limit = int(value)
            else:
                raise SystemExit("wire: unknown setting " + word)

    def correlated(self):
        # netem's correlated random number: each draw leans towards the one before.
        self.last = random.random() * (1 - self.correlation) + self.last * self.correlation
        return self.last

    def due(self, size, now):
        """When the packet leaves the far end, or None when it is lost."""
        if self.queued >= self.limit:
            counts["overflowed"] += 1
            return None
        if self.loss and random.random() < self.loss:
            counts["lost"] += 1
            return None
        counts["passed"] += 1
        # As netem: the chosen share of packets jumps the delay queue.
        if self.reorder and self.correlated() < self.reorder:
            counts["early"] += 1
            return now
        start = now + self.delay
        if self.rate:
            start = max(start, self.free_at)
            self.free_at = start + size * 8 / self.rate
            return self.free_at
        return start


def main():
    other, a_to_b, b_to_a, ready, report = sys.argv[1:6]

    def stop(*_):
        with open(report, "w") as out:
            out.write(" ".join(f"{k} {v}" for k, v in counts.items()) + "\n")
        os._exit(0)

    signal.signal(signal.SIGTERM, stop)
    here = attach("tb0")
    enter(other)
    there = attach("tb0")
    routes = {here: (there, Direction(a_to_b)), there: (here, Direction(b_to_a))}
    poller = select.epoll()
    for fd in routes:
        poller.register(fd, select.EPOLLIN)
    waiting = []
    serial = 0
    open(ready, "w").close()
    while True:
        now = time.monotonic()
        while waiting and waiting[0][0] <= now:
            _, _, out, packet, direction = heapq.heappop(waiting)
            direction.queued -= 1
            try:
                os.write(out, packet)
            except OSError:
                pass  # the far interface is down: the packet is lost, as on a cable
        timeout = max(0.0, waiting[0][0] - now) if waiting else -1
        for fd, _ in poller.poll(timeout):
            out, direction = routes[fd]
            for _ in range(256):
                try:
                    packet = os.read(fd, 65536)
                except (BlockingIOError, OSError):
                    break
                now = time.monotonic()
                due = direction.due(len(packet), now)
                if due is None:
                    continue
                serial += 1
                direction.queued += 1
                heapq.heappush(waiting, (due, serial, out, packet, direction))


if __name__ == "__main__":
    main()
