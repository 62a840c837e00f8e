#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets (corpus/<target>/): requests, bodies, datagrams,
links and names as our own sender and discovery produce them, plus a few known-awkward forms.
Run from anywhere; it rewrites the seed folders."""
import json
import os
import shutil

here = os.path.dirname(os.path.abspath(__file__))
API = "/api/tembrix/v2"

info = {"alias": "Sender", "version": "2.1", "fingerprint": "f" * 64, "port": 53317,
        "deviceModel": "Laptop", "deviceType": "desktop", "protocol": "http", "download": False}
files = {"a1": {"id": "a1", "fileName": "photo.jpg", "size": 5, "fileType": "image/jpeg"},
         "b2": {"id": "b2", "fileName": "notes.txt", "size": 3, "fileType": "text/plain",
                "preview": "hey"}}
proposal = {"info": info, "files": files}
answer = {"sessionId": "4b0c7b6e-2b1a-4d1e-9f0a-3c5d2e1f0a9b", "files": {"a1": "tok-a1", "b2": "tok-b2"}}


def request(method, target, body=b"", headers=None, chunked=False):
    head = f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1:53317\r\n"
    for name, value in (headers or {}).items():
        head += f"{name}: {value}\r\n"
    if chunked:
        head += "Transfer-Encoding: chunked\r\n\r\n"
        body = (b"%x\r\n" % len(body)) + body + b"\r\n0\r\n\r\n" if body else b"0\r\n\r\n"
    elif body or method == "POST":
        head += f"Content-Length: {len(body)}\r\n\r\n"
    else:
        head += "\r\n"
    return head.encode() + body


def js(value):
    return json.dumps(value, separators=(",", ":")).encode()


JSON = {"Content-Type": "application/json; charset=utf-8"}
NEXT = b"~~NEXT~~\n"
upload = f"{API}/upload?sessionId={{sid}}&fileId={{fid}}&token={{token}}"

seeds = {
    "request": {
        "info": request("GET", f"{API}/info"),
        "info_fingerprint": request("GET", f"{API}/info?fingerprint=abc"),
        "register": request("POST", f"{API}/register", js(info), JSON),
        "register_chunked": request("POST", f"{API}/register", js(info), JSON, chunked=True),
        "prepare_upload": request("POST", f"{API}/prepare-upload", js(proposal), JSON),
        "prepare_then_upload": request("POST", f"{API}/prepare-upload", js(proposal), JSON) + NEXT
        + request("POST", upload, b"hello", {"Content-Type": "image/jpeg"}),
        "prepare_upload_cancel": request("POST", f"{API}/prepare-upload", js(proposal), JSON) + NEXT
        + request("POST", upload, b"hello") + NEXT + request("POST", f"{API}/cancel?sessionId={{sid}}"),
        "prepare_short_upload": request("POST", f"{API}/prepare-upload", js(proposal), JSON) + NEXT
        + request("POST", upload, b"hel").replace(b"Content-Length: 3", b"Content-Length: 5"),
        "cancel": request("POST", f"{API}/cancel?sessionId=nope"),
        "keep_alive_pipeline": request("GET", f"{API}/info") + request("POST", f"{API}/register", js(info), JSON)
        + request("GET", "/nope"),
        "expect_continue": request("POST", f"{API}/register", js(info), {**JSON, "Expect": "100-continue"}),
        "lower_case_method": request("get", f"{API}/info"),
        "http10_close": b"GET " + API.encode() + b"/info HTTP/1.0\r\nConnection: close\r\n\r\n",
        "not_http": b"\x16\x03\x01\x00\xa5\x01\x00\x00\xa1\x03\x03",
    },
    "wire_json": {
        "register": js(info),
        "announcement": js({**info, "announce": True}),
        "info_answer": js({k: info[k] for k in ("alias", "version", "fingerprint", "deviceModel",
                                                 "deviceType", "download")}),
        "prepare_upload": js(proposal),
        "prepare_upload_answer": js(answer),
        "file": js(files["b2"]),
        "nulls": js({**info, "deviceModel": None, "deviceType": None}),
        "big_numbers": js({**files["a1"], "size": 9223372036854775807}),
        "fraction": js({**info, "port": 53317.5}),
        "longest_texts": js({**info, "alias": "\u00e9" * 256, "deviceModel": "m" * 256}),
        "longest_file_name": js({**files["a1"], "fileName": "n" * 251 + ".jpg"}),
    },
    "multicast": {
        "announcement": js({**info, "announce": True}),
        "answer": js({**info, "announce": False}),
        "https": js({**info, "protocol": "https", "announce": True}),
        "own": js({**info, "fingerprint": "own", "announce": True}),
        "bad_utf8": b'{"alias":"\xff","announce":true}',
    },
    "pairing": {
        "link": b"tembrix://pair?v=2.1&ip=192.168.1.20&port=53317&fp=" + b"a" * 64 + b"&alias=Pixel+7&https=1",
        "link_escaped": b"tembrix://pair?ip=10.0.0.2&port=1&fp=x&alias=%C3%A9t%C3%A9%20&https=0",
        "link_empty_values": b"TEMBRIX://PAIR?ip&port=53317&fp&alias",
        "address": b"192.168.1.20",
        "address_port": b"192.168.1.20:53318",
        "address_ipv6": b"fe80::1",
    },
    "file_naming": {
        "plain": b"holiday.jpg\nimage/jpeg",
        "no_type": b"report.pdf",
        "path": b"../../etc/passwd\ntext/plain",
        "windows_path": b"C:\\Users\\a\\x.docx",
        "dots": b"..",
        "hidden": b".bashrc",
        "control": b"a\x07b\x1b[31m.txt",
        "long": b"n" * 250 + b".bin",
        "bidi": "invoice\u202efdp.jar\napplication/pdf".encode(),
    },
}

for target, entries in seeds.items():
    folder = os.path.join(here, "corpus", target)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    for name, data in entries.items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
