#!/usr/bin/python3
"""Model archives for the archive reader's tests, made with Python's zipfile and Info-ZIP's zip.

  make_archives.py OUT

The model is OUT/model.onnx (seeded bytes); every archive is OUT/<name>.zip.
"""

import os
import random
import struct
import subprocess
import sys
import zipfile


def main():
    out = sys.argv[1]
    rnd = random.Random(7)
    model = bytes(rnd.randrange(256) for _ in range(50000)) + b"\0" * 50000
    with open(os.path.join(out, "model.onnx"), "wb") as f:
        f.write(model)

    def make(name, method, arcname="model.onnx", comment=b""):
        with zipfile.ZipFile(os.path.join(out, name + ".zip"), "w", compression=method) as z:
            z.writestr("readme.txt", "hello")
            z.writestr(arcname, model)
            z.comment = comment

    make("stored", zipfile.ZIP_STORED)
    make("deflated", zipfile.ZIP_DEFLATED)
    make("deep", zipfile.ZIP_DEFLATED, "a/b/model.onnx")
    make("suffix", zipfile.ZIP_DEFLATED, "notmodel.onnx")
    make("comment", zipfile.ZIP_DEFLATED, comment=b"c" * 65535)
    # The end record's signature inside the comment: the occurrence nearest the end is taken.
    make("fakeend", zipfile.ZIP_DEFLATED, comment=b"c" * 100 + b"PK\x05\x06" + b"c" * 30)
    make("bzip2", zipfile.ZIP_BZIP2)
    # Written to a pipe, so the sizes and CRC follow the data in a descriptor.
    with open(os.path.join(out, "descriptor.zip"), "wb") as raw:
        class Pipe:
            def write(self, b):
                return raw.write(b)

            def flush(self):
                pass

            def tell(self):
                raise OSError("not seekable")

        with zipfile.ZipFile(Pipe(), "w", compression=zipfile.ZIP_DEFLATED) as z:
            with z.open("model.onnx", "w") as f:
                f.write(model)
    # Info-ZIP: deflated, and encrypted.
    subprocess.run(["zip", "-q", "-j", os.path.join(out, "infozip.zip"), os.path.join(out, "model.onnx")], check=True)
    subprocess.run(["zip", "-q", "-j", "-P", "secret", os.path.join(out, "encrypted.zip"),
                    os.path.join(out, "model.onnx")], check=True)
    # A wrong CRC in the directory entry, and an entry declared at 300 MiB.
    data = bytearray(open(os.path.join(out, "stored.zip"), "rb").read())
    at = data.rfind(b"PK\x01\x02")
    crc = bytearray(data)
    crc[at + 16] ^= 0xFF
    open(os.path.join(out, "badcrc.zip"), "wb").write(crc)
    big = bytearray(data)
    big[at + 24:at + 28] = struct.pack("<I", 300 * 1024 * 1024)
    open(os.path.join(out, "huge.zip"), "wb").write(big)
    # The end record's directory offset set to all ones, as ZIP64 archives have it.
    end = data.rfind(b"PK\x05\x06")
    zip64 = bytearray(data)
    zip64[end + 16:end + 20] = b"\xff\xff\xff\xff"
    open(os.path.join(out, "zip64.zip"), "wb").write(zip64)


main()
