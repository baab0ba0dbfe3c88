#!/usr/bin/env python3
"""The demo update's outputs against their committed digest.

Runs updater-sim headless on a fresh device folder (the demo package, made from its fixed seed) with fixed
build texts (the banner's commit, branch and date would change the log, and the tick stamps after it, at
every commit), then takes
the SHA-256 of the console log, of the card image and of the flash image, and compares them with
demo_digest.txt beside this script. Any change of what the firmware logs or writes, or of the line traffic
that shapes the log's tick stamps, shows as a different digest.

The card image is a sparse 1 GiB file: its digest covers the index and bytes of every 512-byte block that is
not all zeros (read through the file's data extents), which is the same for any two images that hold the
same bytes, whichever blocks the file system left as holes.

    demo_digest.py [--sim PATH] [--digest FILE]            compare (status 1 and the differences if not equal)
    demo_digest.py [--sim PATH] [--digest FILE] --write    write the digest of today's run

After a change that is meant to change the demo's log or images, regenerate the file from the tree's root:
    python3 tests/tools/updater-sim/demo_digest.py --write
"""

import argparse
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", "..", ".."))
BLOCK = 512


def file_digest(path):
    h = hashlib.sha256()
    with open(path, "rb") as f:
        for chunk in iter(lambda: f.read(1 << 20), b""):
            h.update(chunk)
    return h.hexdigest()


def image_digest(path):
    """SHA-256 over (block index, block) of the blocks that are not all zeros, with the image's size."""
    h = hashlib.sha256()
    zero = bytes(BLOCK)
    size = os.path.getsize(path)
    h.update(size.to_bytes(8, "little"))
    with open(path, "rb") as f:
        fd = f.fileno()
        offset = 0
        while offset < size:
            try:
                data = os.lseek(fd, offset, os.SEEK_DATA)
            except OSError:  # no data after `offset`
                break
            try:
                hole = os.lseek(fd, data, os.SEEK_HOLE)
            except OSError:
                hole = size
            start = data - data % BLOCK
            f.seek(start)
            block_index = start // BLOCK
            remaining = hole - start
            while remaining > 0:
                chunk = f.read(min(remaining, 1 << 20))
                if not chunk:
                    break
                for i in range(0, len(chunk), BLOCK):
                    block = chunk[i : i + BLOCK]
                    if block != zero[: len(block)]:
                        h.update(block_index.to_bytes(8, "little"))
                        h.update(block)
                    block_index += 1
                remaining -= len(chunk)
            offset = max(hole, block_index * BLOCK)
    return h.hexdigest()


def run_demo(sim, work):
    device = os.path.join(work, "device")
    log = os.path.join(work, "console.log")
    result = subprocess.run(
        [sim, "--device", device, "--headless", "--fixed-build-info", "--log", log],
        stdout=subprocess.DEVNULL,
        stderr=subprocess.PIPE,
        text=True,
    )
    if result.returncode != 0:
        sys.stderr.write(result.stderr)
        raise SystemExit(f"demo_digest: updater-sim ended with status {result.returncode}, not 0 (reset)")
    with open(log, "rb") as f:
        if b"Git Commit:\t\t00000000 (0)\r\n" not in f.read():
            raise SystemExit("demo_digest: the log does not show the fixed build texts of --fixed-build-info")
    return {
        "console.log": file_digest(log),
        "card.img": image_digest(os.path.join(device, "card.img")),
        "flash.bin": file_digest(os.path.join(device, "flash.bin")),
    }


def read_digest(path):
    digests = {}
    with open(path) as f:
        for line in f:
            line = line.strip()
            if line and not line.startswith("#"):
                value, name = line.split()
                digests[name] = value
    return digests


def main():
    parser = argparse.ArgumentParser(description="the demo update's outputs against their committed digest")
    parser.add_argument("--sim", default=os.path.join(ROOT, "build", "release", "tools", "updater-sim", "updater-sim"))
    parser.add_argument("--digest", default=os.path.join(HERE, "demo_digest.txt"))
    parser.add_argument("--write", action="store_true", help="write the digest of this run")
    args = parser.parse_args()

    work = tempfile.mkdtemp(prefix="demo-digest-")
    try:
        got = run_demo(args.sim, work)
    finally:
        shutil.rmtree(work, ignore_errors=True)

    if args.write:
        with open(args.digest, "w") as f:
            f.write("# The demo update run headless on a fresh device folder: SHA-256 of its outputs.\n")
            f.write("# Regenerate: python3 tests/tools/updater-sim/demo_digest.py --write\n")
            for name, value in got.items():
                f.write(f"{value}  {name}\n")
        print(f"demo_digest: wrote {args.digest}")
        return 0

    want = read_digest(args.digest)
    bad = [name for name in got if want.get(name) != got[name]]
    for name in bad:
        print(f"demo_digest: {name}: {got[name]}, the committed digest is {want.get(name, 'missing')}")
    if bad:
        print("demo_digest: if the change is meant, regenerate: python3 tests/tools/updater-sim/demo_digest.py --write")
        return 1
    print("demo_digest: the console log, card image and flash image match the committed digest")
    return 0


if __name__ == "__main__":
    sys.exit(main())
