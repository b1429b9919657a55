#!/usr/bin/python3
"""The yardstick for the scripting client's benchmark: a grpcio client making the same unary
calls, the version command (55) with an empty request, on one channel.
Prints the time per call, measured around the calls alone.
Usage: protools_grpcio_client.py PORT [CALLS]  (10,000 calls by default)."""
import sys
import time

import grpc

port = int(sys.argv[1])
calls = int(sys.argv[2]) if len(sys.argv) > 2 else 10_000
request = bytes.fromhex("0a021037")  # header with command 55, no JSON for an empty object
with grpc.insecure_channel(f"127.0.0.1:{port}") as channel:
    call = channel.unary_unary("/ptsl.PTSL/SendGrpcRequest", request_serializer=None, response_deserializer=None)
    start = time.perf_counter()
    for _ in range(calls):
        reply = call(request)
        if not reply.startswith(b"\x0a"):
            sys.exit("unexpected reply")
    elapsed = time.perf_counter() - start
print(f"per_call_us={elapsed / calls * 1e6:.1f}")
