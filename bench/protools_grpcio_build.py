#!/usr/bin/python3
"""The yardstick for the session build benchmark: a grpcio client sending the command sequence of
one build, as the scripted stand-in logged it, with the same requests and request headers, on a
new channel per build as the application opens a connection per build.
Prints the time per build, measured around the builds alone.
Usage: protools_grpcio_build.py PORT LOG [BUILDS]  (20 builds by default)."""
import json
import sys
import time

import grpc


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def field(number, data):
    return bytes([number * 8 + 2]) + varint(len(data)) + data if data else b""


def message(command, request, session, version):
    header = (b"\x10" + varint(command) if command else b"")
    if version:
        header += b"\x18" + varint(version[0])
    header += field(4, session)
    if version and version[1]:
        header += b"\x28" + varint(version[1])
    text = b"" if request == {} else json.dumps(request, sort_keys=True, separators=(",", ":"),
                                                ensure_ascii=False).encode()
    return b"\x0a" + varint(len(header)) + header + field(2, text)


def first_build(log):
    """The commands of the first build in the log: from the first 70 up to its 18."""
    commands = []
    for line in open(log):
        entry = json.loads(line)
        if "command" not in entry:
            continue
        commands.append((entry["command"], entry["request"]))
        if entry["command"] == 18:
            break
    return commands


port, log = int(sys.argv[1]), sys.argv[2]
builds = int(sys.argv[3]) if len(sys.argv) > 3 else 20
sequence = first_build(log)
# The headers the application sends: no session or version until they are known.
prepared = []
for command, request in sequence:
    opening = command in (70, 55)
    prepared.append(message(command, request, b"" if command == 70 else b"s-1", None if opening else (2025, 10)))
start = time.perf_counter()
for _ in range(builds):
    with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
        call = channel.unary_unary("/ptsl.PTSL/SendGrpcRequest", request_serializer=None, response_deserializer=None)
        for request in prepared:
            reply = call(request)
            if not reply.startswith(b"\x0a"):
                sys.exit("unexpected reply")
elapsed = time.perf_counter() - start
print(f"per_build_ms={elapsed / builds * 1e3:.2f} commands={len(prepared)}")
