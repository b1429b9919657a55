#!/usr/bin/env python3
"""Reads a DAWproject container as an outside reader would: prints each entry as
"name|stored-or-deflated|bytes" and checks that the audio files given after the container read
back byte-identical to their copies on disk (pairs of entry name and file path)."""
import sys
import zipfile


def main(path, pairs):
    with zipfile.ZipFile(path) as z:
        if z.testzip() is not None:
            print("FAULT: bad entry", z.testzip())
            sys.exit(1)
        for info in z.infolist():
            kind = "stored" if info.compress_type == zipfile.ZIP_STORED else "deflated"
            print("%s|%s|%d" % (info.filename, kind, info.file_size))
        for i in range(0, len(pairs), 2):
            if z.read(pairs[i]) != open(pairs[i + 1], "rb").read():
                print("FAULT: %s differs" % pairs[i])
                sys.exit(1)


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2:])
