#!/usr/bin/env python3
"""Writes an archive of many small deflated entries straight away (no source tree on disk): COUNT
files of 20 to 400 bytes of text in folders of 1,000, with their folder entries, made by a Unix host
with modes and times. Reproducible from a seed.

usage: make_many.py ARCHIVE [COUNT]      (default 1,000,000)
"""
import random
import struct
import sys
import zlib

WORDS = ("backup archive folder entry deflate window header central record volume "
         "schedule restore version password cipher stream buffer block offset size").split()


def main():
    path = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 1000000
    rng = random.Random(25)
    dos_time = (12 << 11) | (34 << 5) | 28
    dos_date = ((2021 - 1980) << 9) | (6 << 5) | 15
    central = bytearray()
    entries = 0
    offset = 0
    with open(path, "wb", buffering=1 << 20) as out:
        # Contents come from a pool deflated once: deflating each entry afresh would take longer
        # than the extractions it is made for.
        pool = []
        for _ in range(4096):
            line = (" ".join(rng.choice(WORDS) for _ in range(rng.randint(3, 60))) + "\n").encode()
            pool.append((line, zlib.crc32(line), zlib.compress(line, 6, wbits=-15)))

        def add(name, content, mode):
            nonlocal offset, entries
            raw = name.encode()
            data, crc, packed = content if content else (b"", 0, b"")
            method = 8 if data else 0
            local = struct.pack("<IHHHHHIIIHH", 0x04034B50, 20, 0, method, dos_time, dos_date, crc,
                                len(packed), len(data), len(raw), 0)
            out.write(local + raw + packed)
            central.extend(struct.pack("<IHHHHHHIIIHHHHHII", 0x02014B50, 0x031E, 20, 0, method, dos_time,
                                       dos_date, crc, len(packed), len(data), len(raw), 0, 0, 0, 0,
                                       mode << 16 | (0x10 if name.endswith("/") else 0x20), offset))
            central.extend(raw)
            offset += len(local) + len(raw) + len(packed)
            entries += 1

        for i in range(count):
            folder = f"d{i // 1000:04d}/"
            if i % 1000 == 0:
                add(folder, None, 0o40755)
            add(f"{folder}file{i:07d}.txt", pool[rng.randrange(len(pool))], 0o100644)
        out.write(central)
        if entries >= 0xFFFF or offset >= 0xFFFFFFFF or len(central) >= 0xFFFFFFFF:
            # ZIP64 end record and locator, then the end record with its fields at their markers.
            end64 = offset + len(central)
            out.write(struct.pack("<IQHHIIQQQQ", 0x06064B50, 44, 45, 45, 0, 0, entries, entries, len(central),
                                  offset))
            out.write(struct.pack("<IIQI", 0x07064B50, 0, end64, 1))
            out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, 0xFFFF, 0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0))
        else:
            out.write(struct.pack("<IHHHHIIH", 0x06054B50, 0, 0, entries, entries, len(central), offset, 0))


if __name__ == "__main__":
    main()
