#!/usr/bin/env bash
# Makes the archives of the reader's damage test (tests/archive/test_unzip_damage_model.cpp) from
# one small folder: a.txt, old.zip (an older archive of a.txt and notes.txt, which the writers
# store as it is), notes.txt, a name beyond ASCII, a file that does not compress and an empty one.
# Each archive is made by one of the tools the engine is tested against; quorvel.zip by the engine's
# own writer, through the test executable given as the argument (a build's tests/archive_tests):
#   tests/data/damage/make-corpus.sh build/tests/archive_tests
# manifest.txt lists what Python's zipfile reads from each archive: name, size and CRC-32.
set -euo pipefail
tests="$(realpath "${1:?the archive_tests executable of a build}")"
out="$(cd "$(dirname "$0")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
export TZ=UTC LC_ALL=C.UTF-8
stamp="2021-06-15 12:34:56"

mkdir -p "$work/old" "$work/src/ünïcødé" "$work/src/deep/dir"
python3 - "$work" <<'PY'
import random, sys
w = sys.argv[1]
def lines(word, size):
    s, i = "", 0
    while len(s) < size:
        s += "%s line %d\n" % (word, i * 7919 % 100003)
        i += 1
    return s[:size]
open(w + "/old/a.txt", "w").write(lines("a.txt as it was", 900))
open(w + "/old/notes.txt", "w").write(lines("notes as they were", 500))
open(w + "/src/a.txt", "w").write(lines("a.txt now", 2600))
open(w + "/src/notes.txt", "w").write(lines("notes now", 1300))
open(w + "/src/ünïcødé/fïle.txt", "w").write("unicode\n" * 20)
rng = random.Random(44)
open(w + "/src/deep/dir/data.bin", "wb").write(bytes(rng.randrange(256) for _ in range(3000)))
open(w + "/src/empty.dat", "w").write("")
PY
find "$work/old" -exec touch -d "$stamp" {} +
(cd "$work/old" && zip -q -X "$work/src/old.zip" a.txt notes.txt)
find "$work/src" -exec touch -d "$stamp" {} +
chmod 0644 $(find "$work/src" -type f)
files=(a.txt old.zip notes.txt ünïcødé deep empty.dat)
cd "$work/src"
printf 'A comment of the archive, written by zip.' > "$work/comment"
rm -f "$out"/*.zip.new
# Info-ZIP zip to a file (ZIP64 end records, a comment) and to a pipe (sizes after the data).
zip -q -X -fz -r -z "$out/zip-file.zip.new" "${files[@]}" < "$work/comment"
zip -q -X -r - "${files[@]}" | cat > "$out/zip-pipe.zip.new"
7z a -tzip -bd "$out/7z.zip.new" "${files[@]}" > /dev/null
bsdtar --format zip --options zip:compression=store -cf "$out/bsdtar-store.zip.new" "${files[@]}"
bsdtar --format zip -cf "$out/bsdtar.zip.new" "${files[@]}"
python3 - "$out" <<'PY'
import io, os, sys, zipfile
out = sys.argv[1]
names = ["a.txt", "old.zip", "notes.txt", "ünïcødé/fïle.txt", "deep/dir/data.bin", "empty.dat"]
class Pipe(io.RawIOBase):
    def __init__(self, f): self.f = f
    def writable(self): return True
    def write(self, b): self.f.write(b); return len(b)
# To a file: ZIP64 local headers for some entries, ZIP64 end records, a comment; old.zip stored.
zipfile.ZIP_FILECOUNT_LIMIT = 2
with zipfile.ZipFile(out + "/python-file.zip.new", "w") as z:
    for i, n in enumerate(names):
        info = zipfile.ZipInfo(n, (2021, 6, 15, 12, 34, 56))
        info.compress_type = zipfile.ZIP_STORED if n.endswith(".zip") else zipfile.ZIP_DEFLATED
        info.external_attr = 0o100644 << 16
        with z.open(info, "w", force_zip64=(i % 2 == 0)) as o:
            o.write(open(n, "rb").read())
    z.comment = b"A comment of the archive, written by Python."
# To a stream it cannot seek in: sizes after the data, stored and deflated, a ZIP64 descriptor.
with open(out + "/python-stream.zip.new", "wb") as f:
    with zipfile.ZipFile(Pipe(f), "w") as z:
        for i, n in enumerate(names):
            info = zipfile.ZipInfo(n, (2021, 6, 15, 12, 34, 56))
            info.compress_type = zipfile.ZIP_STORED if i % 2 == 1 else zipfile.ZIP_DEFLATED
            info.external_attr = 0o100644 << 16
            with z.open(info, "w", force_zip64=(n.endswith(".bin"))) as o:
                o.write(open(n, "rb").read())
PY
for f in "$out"/*.zip.new; do mv "$f" "${f%.new}"; done
QUORVEL_DAMAGE_CORPUS="$out" "$tests" --gtest_filter='UnZipDamageModel.*' > /dev/null
chmod 0644 "$out"/*.zip
python3 - "$out" <<'PY'
import os, sys, zipfile
out = sys.argv[1]
with open(out + "/manifest.txt", "w") as m:
    for a in sorted(f for f in os.listdir(out) if f.endswith(".zip")):
        with zipfile.ZipFile(os.path.join(out, a)) as z:
            for i in z.infolist():
                if i.is_dir():
                    continue
                name = i.filename
                if not i.flag_bits & 0x800:
                    try:
                        name = name.encode("cp437").decode("utf-8")
                    except UnicodeError:
                        pass
                m.write("%s\t%s\t%d\t%08x\n" % (a, name, i.file_size, i.CRC))
PY
ls -l "$out"
