#!/usr/bin/env python3
"""Generates the benchmark corpus: a source tree of mixed text, binary and
already-compressed files, reproducible from a seed.

usage: make_corpus.py DIR [MiB]      (default 520 MiB)
       make_corpus.py --touch DIR PERCENT   rewrites PERCENT % of the files
       make_corpus.py --big FILE MiB        one large file of the same mix, in 1 MiB stretches
       make_corpus.py --small DIR COUNT     COUNT small files of the same mix (most under 8 KiB)
"""
import gzip
import os
import random
import sys

WORDS = ("backup archive folder entry deflate window header central record volume "
         "schedule restore version password cipher stream buffer block offset size "
         "quorvel engine table index update refresh change file name date time").split()


_LINES = None


def text_bytes(rng, n):
    global _LINES
    if _LINES is None:
        pool = random.Random(1)
        _LINES = [(f"{pool.randint(0, 99999):05d} " +
                   " ".join(pool.choice(WORDS) for _ in range(pool.randint(4, 14))) + ".\n").encode()
                  for _ in range(20000)]
    out = bytearray()
    while len(out) < n:
        out += b"".join(rng.choices(_LINES, k=256))
    return bytes(out[:n])


_NIBBLE = bytes((b & 0x0F) if b & 0x30 else b for b in range(256))


def binary_bytes(rng, n):
    # Structured binary: records of small integers with some noise, compressible
    # but not like text.
    return rng.randbytes(n).translate(_NIBBLE)


def compressed_bytes(rng, n):
    return gzip.compress(rng.randbytes(n), compresslevel=1)[:n] if n else b""


def generate(root, total_mib, seed=2024):
    rng = random.Random(seed)
    target = total_mib << 20
    written = 0
    i = 0
    while written < target:
        kind = rng.choices(["txt", "bin", "gz"], weights=[5, 3, 2])[0]
        # Mostly small files, some large.
        size = int(rng.paretovariate(1.2) * 8192)
        size = min(size, 24 << 20)
        sub = os.path.join(root, f"d{i % 37:02d}", f"s{(i // 37) % 11}")
        os.makedirs(sub, exist_ok=True)
        path = os.path.join(sub, f"f{i:06d}.{kind}")
        if kind == "txt":
            data = text_bytes(rng, size)
        elif kind == "bin":
            data = binary_bytes(rng, size)
        else:
            data = compressed_bytes(rng, size)
        with open(path, "wb") as f:
            f.write(data)
        written += len(data)
        i += 1
    return i


def big(path, total_mib, seed=4096):
    rng = random.Random(seed)
    makers = (text_bytes, binary_bytes, compressed_bytes)
    with open(path, "wb") as f:
        for _ in range(total_mib):
            f.write(rng.choices(makers, weights=[6, 3, 1])[0](rng, 1 << 20))


def small(root, count, seed=31):
    rng = random.Random(seed)
    makers = {"txt": text_bytes, "bin": binary_bytes, "gz": compressed_bytes}
    for i in range(count):
        kind = rng.choices(["txt", "bin", "gz"], weights=[6, 3, 1])[0]
        size = min(int(rng.paretovariate(1.5) * 600), 256 << 10)
        sub = os.path.join(root, f"d{i % 23:02d}", f"s{(i // 23) % 19:02d}")
        os.makedirs(sub, exist_ok=True)
        with open(os.path.join(sub, f"f{i:06d}.{kind}"), "wb") as f:
            f.write(makers[kind](rng, size))


def touch(root, percent):
    files = sorted(os.path.join(d, f) for d, _, fs in os.walk(root) for f in fs)
    rng = random.Random(7)
    chosen = rng.sample(files, max(1, len(files) * percent // 100))
    for p in chosen:
        with open(p, "ab") as f:
            f.write(b"changed\n")
    return len(chosen)


if __name__ == "__main__":
    if sys.argv[1] == "--touch":
        print(touch(sys.argv[2], int(sys.argv[3])))
    elif sys.argv[1] == "--big":
        big(sys.argv[2], int(sys.argv[3]))
    elif sys.argv[1] == "--small":
        small(sys.argv[2], int(sys.argv[3]))
    else:
        n = generate(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 520)
        print(n)
