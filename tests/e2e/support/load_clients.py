#!/usr/bin/env python3
"""Misbehaving and crowding peers for tests/e2e/load_faults.sh. Every mode is bounded in count
and time and prints one summary line ("key=value ..."); the exit status is 0 unless the mode
could not run at all.

  register HOST PORT COUNT THREADS ALIAS_BYTES SECONDS [SOURCE]
      At most COUNT POST /register requests, for at most SECONDS, over THREADS keep-alive
      connections (from the address SOURCE when given), each from a made-up device (a
      fingerprint of its own, an alias of ALIAS_BYTES).
  multicast IFADDR COUNT SECONDS
      COUNT datagrams to the discovery group through the interface with IFADDR, spread evenly
      over SECONDS: announcements of made-up devices (small and near the datagram limit) mixed
      with invalid ones (not JSON, broken UTF-8, fields missing or of the wrong type).
  hold HOST PORT PATH CONNECTIONS BYTES SECONDS
      CONNECTIONS POST requests declaring BYTES of body, each sending all of it but the last
      byte at full speed, then held open for SECONDS.
  proposals HOST PORT COUNT SECONDS HELD_SECONDS
      COUNT prepare-upload proposals from COUNT made-up devices, released together; each waits
      at most SECONDS for its answer. A proposal still unanswered then is held open HELD_SECONDS
      longer and closed by this side. Prints every status and the slowest answer.
"""

import json
import os
import select
import socket
import struct
import sys
import threading
import time

API = "/api/tembrix/v2/"
GROUP = "224.0.0.167"
GROUP_PORT = 53316


def device(n, alias_bytes=12):
    alias = ("Peer-%d-" % n).ljust(max(alias_bytes, 8), "x")
    return {
        "alias": alias,
        "version": "2.1",
        "fingerprint": os.urandom(32).hex(),
        # A port of its own: another identity at one address and port is that device after a
        # reset, and would replace it in the receiver's list.
        "port": 1024 + n % 64000,
        "deviceModel": "Load",
        "deviceType": "desktop",
        "protocol": "http",
        "download": False,
    }


def request_bytes(host, path, body):
    head = (
        "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Content-Length: %d\r\n\r\n" % (path, host, len(body))
    )
    return head.encode() + body


def read_response(sock, deadline):
    """Status of one response read from `sock` before `deadline`; None when none came."""
    data = b""
    while b"\r\n\r\n" not in data:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    lines = head.decode("latin-1").split("\r\n")
    status = int(lines[0].split(" ")[1])
    length = 0
    for line in lines[1:]:
        name, _, value = line.partition(":")
        if name.strip().lower() == "content-length":
            length = int(value.strip())
    while len(rest) < length:
        left = deadline - time.monotonic()
        if left <= 0:
            return None
        sock.settimeout(left)
        try:
            chunk = sock.recv(65536)
        except (socket.timeout, OSError):
            return None
        if not chunk:
            return None
        rest += chunk
    return status


def summary(**fields):
    print(" ".join("%s=%s" % (k, v) for k, v in fields.items()), flush=True)


def count_status(counts, status):
    key = str(status) if status is not None else "none"
    counts[key] = counts.get(key, 0) + 1


def statuses(counts):
    return ",".join("%s:%d" % (k, counts[k]) for k in sorted(counts)) or "-"


def mode_register(host, port, count, threads, alias_bytes, seconds, source=None):
    counts = {}
    lock = threading.Lock()
    per_thread = [count // threads + (1 if i < count % threads else 0) for i in range(threads)]
    path = API + "register"
    started = time.monotonic()
    deadline = started + seconds

    def worker(index, n):
        sock = None
        for i in range(n):
            if time.monotonic() >= deadline:
                break
            body = json.dumps(device(index * 100000 + i, alias_bytes)).encode()
            status = None
            try:
                if sock is None:
                    sock = socket.create_connection(
                        (host, port), timeout=5, source_address=(source, 0) if source else None
                    )
                sock.sendall(request_bytes(host, path, body))
                status = read_response(sock, time.monotonic() + 10)
            except OSError:
                status = None
            if status is None and sock is not None:
                sock.close()
                sock = None
            with lock:
                count_status(counts, status)
        if sock is not None:
            sock.close()

    workers = [threading.Thread(target=worker, args=(i, n)) for i, n in enumerate(per_thread)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    summary(requests=sum(counts.values()), statuses=statuses(counts),
            seconds="%.1f" % (time.monotonic() - started))


def invalid_datagrams():
    valid = json.dumps(dict(device(0), announce=True)).encode()
    return [
        b"",
        b"not json at all",
        b"\xff\xfe\xfd" + valid,
        valid[: len(valid) // 2],
        json.dumps({"alias": 7, "fingerprint": [], "port": "x"}).encode(),
        json.dumps(dict(device(1), port=70000, announce=True)).encode(),
        json.dumps([1, 2, 3]).encode(),
        b"{" * 60000,
        os.urandom(1400),
    ]


def mode_multicast(ifaddr, count, seconds):
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_TTL, struct.pack("b", 1))
    sock.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(ifaddr))
    bad = invalid_datagrams()
    sent = {"valid": 0, "big": 0, "invalid": 0}
    dropped = 0
    started = time.monotonic()
    for i in range(count):
        wait = started + seconds * i / count - time.monotonic()
        if wait > 0:
            time.sleep(wait)
        if i % 3 == 0:
            payload, kind = json.dumps(dict(device(i), announce=True)).encode(), "valid"
        elif i % 3 == 1 and i % 7 == 1:
            payload, kind = json.dumps(dict(device(i, 60000), announce=True)).encode(), "big"
        else:
            payload, kind = bad[i % len(bad)], "invalid"
        try:
            sock.sendto(payload, (GROUP, GROUP_PORT))
            sent[kind] += 1
        except OSError:
            dropped += 1
    sock.close()
    summary(datagrams=count, valid=sent["valid"], big=sent["big"], invalid=sent["invalid"],
            not_sent=dropped, seconds="%.1f" % (time.monotonic() - started))


def mode_hold(host, port, path, connections, size, seconds):
    head = (
        "POST %s HTTP/1.1\r\nHost: %s\r\nContent-Type: application/json; charset=utf-8\r\n"
        "Content-Length: %d\r\n\r\n" % (path, host, size)
    ).encode()
    chunk = b" " * 65536
    socks = []
    answered = {}
    for _ in range(connections):
        try:
            sock = socket.create_connection((host, port), timeout=10)
            sock.sendall(head)
            left = size - 1
            while left > 0:
                n = min(left, len(chunk))
                sock.sendall(chunk[:n])
                left -= n
            socks.append(sock)
        except OSError:
            count_status(answered, "refused")
    summary(phase="held", connections=len(socks), failed=statuses(answered))
    # Held: whatever the server answers meanwhile (it should not: the body is not complete).
    deadline = time.monotonic() + seconds
    while socks and time.monotonic() < deadline:
        ready, _, _ = select.select(socks, [], [], max(0.0, deadline - time.monotonic()))
        for sock in ready:
            try:
                data = sock.recv(65536)
            except OSError:
                data = b""
            count_status(answered, data.split(b" ")[1].decode() if data.startswith(b"HTTP/") else "closed")
            socks.remove(sock)
            sock.close()
    for sock in socks:
        sock.close()
    summary(phase="released", answered=statuses(answered))


def mode_proposals(host, port, count, seconds, held_seconds, source_base=None):
    path = API + "prepare-upload"
    results = [None] * count
    socks = [None] * count
    gate = threading.Barrier(count)

    def proposal(i):
        body = json.dumps({
            "info": device(i),
            "files": {"f%d" % i: {"id": "f%d" % i, "fileName": "proposal-%d.txt" % i, "size": 5,
                                  "fileType": "text/plain"}},
        }).encode()
        try:
            source = None
            if source_base:
                # One address per sender, as 50 devices would have.
                first = source_base.rsplit(".", 1)
                source = ("%s.%d" % (first[0], int(first[1]) + i), 0)
            sock = socket.create_connection((host, port), timeout=seconds, source_address=source)
        except OSError:
            gate.wait()
            results[i] = ("refused", 0.0)
            return
        socks[i] = sock
        gate.wait()
        started = time.monotonic()
        try:
            sock.sendall(request_bytes(host, path, body))
        except OSError:
            results[i] = ("send-failed", 0.0)
            return
        status = read_response(sock, started + seconds)
        results[i] = (status, time.monotonic() - started)

    threads = [threading.Thread(target=proposal, args=(i,)) for i in range(count)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    counts = {}
    for status, _ in results:
        count_status(counts, status)
    answered = [t for status, t in results if status is not None]
    slowest = max(answered) if answered else 0.0
    summary(proposals=count, statuses=statuses(counts), slowest_answer_s="%.2f" % slowest)
    # The proposal being decided on: held a while longer, then given up by its sender.
    pending = [socks[i] for i, (status, _) in enumerate(results) if status is None and socks[i]]
    time.sleep(held_seconds)
    late = {}
    for sock in pending:
        sock.setblocking(False)
        try:
            data = sock.recv(65536)
            count_status(late, "answered" if data else "closed")
        except BlockingIOError:
            count_status(late, "still-open")
        except OSError:
            count_status(late, "reset")
    for sock in socks:
        if sock:
            sock.close()
    summary(held=len(pending), after_held=statuses(late))


def main(argv):
    mode, args = argv[1], argv[2:]
    if mode == "register":
        mode_register(args[0], int(args[1]), int(args[2]), int(args[3]), int(args[4]), float(args[5]),
                      args[6] if len(args) > 6 else None)
    elif mode == "multicast":
        mode_multicast(args[0], int(args[1]), float(args[2]))
    elif mode == "hold":
        mode_hold(args[0], int(args[1]), args[2], int(args[3]), int(args[4]), float(args[5]))
    elif mode == "proposals":
        mode_proposals(args[0], int(args[1]), int(args[2]), float(args[3]), float(args[4]),
                       args[5] if len(args) > 5 else None)
    else:
        print(__doc__, file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
