#!/usr/bin/python3
"""Encodes random header lists with the python3-hpack encoder, all on one encoder so that later
blocks refer to entries earlier ones added: with and without Huffman coding, with indexing and
never indexed, with a table size change now and then. Prints one JSON object a line:
{"block": hex, "headers": [[name, value], ...], "table": the encoder's
dynamic table after the block, newest first}."""
import json
import random
import sys

from hpack import Encoder
from hpack.struct import HeaderTuple, NeverIndexedHeaderTuple

rng = random.Random(int(sys.argv[1]) if len(sys.argv) > 1 else 1)
count = int(sys.argv[2]) if len(sys.argv) > 2 else 200
NAMES = [":status", "content-type", "grpc-status", "grpc-message", "date", "x-custom", "set-cookie",
         "x-a", "server", "cache-control"]
ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789 -_/%;=:,.ABCDEFXYZ~!\"'\\é€😀"


def text(limit):
    return "".join(rng.choice(ALPHABET) for _ in range(rng.randrange(limit)))


encoder = Encoder()
for _ in range(count):
    if rng.random() < 0.1:
        encoder.header_table_size = rng.choice([0, 64, 256, 1024, 4096])
    headers = []
    for _ in range(rng.randrange(1, 8)):
        name = rng.choice(NAMES) if rng.random() < 0.7 else text(20).lower() or "x"
        value = text(300) if rng.random() < 0.05 else text(30)
        kind = NeverIndexedHeaderTuple if rng.random() < 0.2 else HeaderTuple
        headers.append(kind(name, value))
    block = encoder.encode(headers, huffman=rng.random() < 0.5)
    table = [[bytes(n).decode(), bytes(v).decode()] for n, v in encoder.header_table.dynamic_entries]
    print(json.dumps({"block": block.hex(), "headers": [[h[0], h[1]] for h in headers], "table": table}))
