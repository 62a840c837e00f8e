"""Moves IP packets between tb0 of this namespace and tb0 of another, with netem's faults.

Counts what it did to the packets, and as "carried" the TCP payload bytes it let through from
this namespace to the other. SIGUSR1 breaks the link with resets (and mends it again)."""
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


counts = {"passed": 0, "lost": 0, "overflowed": 0, "early": 0, "carried": 0, "reset": 0, "breaks": 0}

# SIGUSR1 turns breaking on and off: while on, the wire passes no TCP packet and answers each one
# with resets, to its sender and (as from the sender) to its receiver, so both ends see the
# connection break at once; a new connection is refused. Every turn writes the counts.
breaking = False

RST, SYN, ACK = 0x04, 0x02, 0x10


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    while total >> 16:
        total = (total & 0xFFFF) + (total >> 16)
    return ~total & 0xFFFF


def tcp_packet(src, dst, sport, dport, seq, ack, flags):
    """A bare IPv4 TCP segment (no options, no payload) with correct checksums."""
    tcp = struct.pack("!HHIIBBHHH", sport, dport, seq & 0xFFFFFFFF, ack & 0xFFFFFFFF, 5 << 4, flags, 0, 0, 0)
    pseudo = src + dst + struct.pack("!BBH", 0, 6, len(tcp))
    tcp = tcp[:16] + struct.pack("!H", checksum(pseudo + tcp)) + tcp[18:]
    ip = struct.pack("!BBHHHBBH4s4s", 0x45, 0, 20 + len(tcp), 0, 0x4000, 64, 6, 0, src, dst)
    ip = ip[:10] + struct.pack("!H", checksum(ip)) + ip[12:]
    return ip + tcp


def tcp_fields(packet):
    """(src, dst, sport, dport, seq, ack, flags, payload length) of an IPv4 TCP packet, or None."""
    if len(packet) < 40 or packet[0] >> 4 != 4 or packet[9] != 6:
        return None
    ihl = (packet[0] & 0x0F) * 4
    total = struct.unpack("!H", packet[2:4])[0]
    sport, dport, seq, ack, offset, flags = struct.unpack("!HHIIBB", packet[ihl:ihl + 14])
    return packet[12:16], packet[16:20], sport, dport, seq, ack, flags, total - ihl - (offset >> 4) * 4


def resets(packet):
    """What breaking answers to a packet: [(towards its sender?, reset packet)]."""
    fields = tcp_fields(packet)
    if fields is None:
        return []
    src, dst, sport, dport, seq, ack, flags, length = fields
    if flags & RST:
        return []
    if flags & SYN and not flags & ACK:
        return [(True, tcp_packet(dst, src, dport, sport, 0, seq + 1, RST | ACK))]
    # Each reset carries the sequence number its receiver expects next, so it is taken at once.
    out = [(False, tcp_packet(src, dst, sport, dport, seq, 0, RST))]
    if flags & ACK:
        out.append((True, tcp_packet(dst, src, dport, sport, ack, 0, RST)))
    return out


class Direction:
    """One direction of the wire, with netem's settings: delay, loss, reorder, rate, limit."""

    def __init__(self, spec):
        self.tail = 0.0  # when the last packet queued this way leaves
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

    def write_counts():
        with open(report + ".new", "w") as out:
            out.write(" ".join(f"{k} {v}" for k, v in counts.items()) + "\n")
        os.replace(report + ".new", report)

    def stop(*_):
        write_counts()
        os._exit(0)

    def turn(*_):
        global breaking
        breaking = not breaking
        counts["breaks"] += breaking
        write_counts()

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGUSR1, turn)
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
                if breaking and tcp_fields(packet) is not None:
                    back, back_direction = routes[out]
                    for to_sender, reset in resets(packet):
                        target, way = (back, back_direction) if to_sender else (out, direction)
                        # Behind what is already on its way there, so it arrives in order.
                        serial += 1
                        way.queued += 1
                        heapq.heappush(waiting, (max(now, way.tail), serial, target, reset, way))
                        counts["reset"] += 1
                    continue
                due = direction.due(len(packet), now)
                if due is None:
                    continue
                direction.tail = max(direction.tail, due)
                if fd == here:
                    fields = tcp_fields(packet)
                    counts["carried"] += fields[7] if fields else 0
                serial += 1
                direction.queued += 1
                heapq.heappush(waiting, (due, serial, out, packet, direction))


if __name__ == "__main__":
    main()
