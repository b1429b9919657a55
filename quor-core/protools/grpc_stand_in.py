#!/usr/bin/python3
"""A stand-in for the scripting server, made with grpcio: one method, "/ptsl.PTSL/SendGrpcRequest",
registered through a generic handler with byte-identity serialisers, so that requests are read and
replies written by hand here. Listens on 127.0.0.1 on a free port, prints the port on a line of
its own, and serves until its standard input closes. What each call answers is chosen by the
"reply" key of the request's JSON; see `answer`."""
import json
import sys
from concurrent import futures

import grpc


def varint(data, at):
    value, shift = 0, 0
    while True:
        byte = data[at]
        at += 1
        value |= (byte & 0x7F) << shift
        shift += 7
        if not byte & 0x80:
            return value, at


def fields(data):
    """Field number to the last value, for the varint and length-delimited fields we send."""
    out, at = {}, 0
    while at < len(data):
        key, at = varint(data, at)
        if key & 7 == 0:
            out[key >> 3], at = varint(data, at)
        elif key & 7 == 2:
            length, at = varint(data, at)
            out[key >> 3] = data[at:at + length]
            at += length
        else:
            raise ValueError("unexpected wire type")
    return out


def put_varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def reply(status, result=b"", error=b""):
    header = b"\x18" + put_varint(status)
    message = b"\x0a" + put_varint(len(header)) + header
    for number, text in ((2, result), (3, error)):
        if text:
            message += bytes([number * 8 + 2]) + put_varint(len(text)) + text
    return message


def answer(request, context):
    outer = fields(request)
    header = fields(outer.get(1, b""))
    text = outer.get(2, b"{}").decode()
    args = json.loads(text)
    kind = args.get("reply", "done") if isinstance(args, dict) else "done"
    if kind == "done":
        seen = {"command": header.get(2, 0), "request_bytes": len(text), "session": header.get(4, b"").decode()}
        return reply(3, json.dumps(seen).encode())
    if kind == "refused":
        errors = {"errors": [{"command_error_type": "PT_NoOpenedSession", "command_error_message": "",
                              "is_warning": False}]}
        return reply(4, error=json.dumps(errors).encode())
    if kind == "waiting":
        return reply(5, error=b"{}")
    if kind == "busy":
        context.abort(grpc.StatusCode.UNAVAILABLE, "Pro Tools busy")
    if kind == "unicode-abort":
        context.abort(grpc.StatusCode.INTERNAL, "caf\u00e9 100%")
    raise ValueError("unknown reply kind " + kind)


def main():
    handler = grpc.method_handlers_generic_handler(
        "ptsl.PTSL", {"SendGrpcRequest": grpc.unary_unary_rpc_method_handler(
            answer, request_deserializer=None, response_serializer=None)})
    server = grpc.server(futures.ThreadPoolExecutor(max_workers=2), handlers=[handler])
    port = server.add_insecure_port("127.0.0.1:0")
    server.start()
    print(port, flush=True)
    sys.stdin.read()
    server.stop(None)


if __name__ == "__main__":
    main()
