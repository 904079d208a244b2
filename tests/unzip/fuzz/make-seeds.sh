#!/usr/bin/env bash
# Makes the small seed corpus (committed in corpus/): archives from the
# usual tools, covering stored, deflated, encrypted, directories, extra
# fields (exact times of three kinds), a prefix, an empty archive and Zip64
# (end records, fields in both headers, data descriptors). Run again only
# to change the seeds.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir -p src/dir/sub
printf 'hello hello hello hello\n' > src/a.txt
printf '#!/bin/sh\n' > src/dir/run.sh && chmod 755 src/dir/run.sh
: > src/dir/empty
head -c 300 /dev/urandom > src/dir/sub/r.bin
(cd src && zip -q -r -X ../infozip.zip .)
(cd src && zip -q -r -0 ../stored.zip a.txt dir/run.sh)
(cd src && zip -q -P velmor ../encrypted.zip a.txt dir/sub/r.bin)
(cd src && bsdtar --format zip -cf ../bsdtar.zip .)
(cd src && bsdtar --format zip --options zip:zip64 -cf ../bsdtar-zip64.zip a.txt dir)
(cd src && zip -q -r -fz ../zip64.zip a.txt dir/run.sh)
# From standard input to a pipe: Zip64 local header and data descriptor.
zip -q - - < src/a.txt | cat > stdin-zip64.zip
# NTFS times in the directory headers.
(cd src && 7z a -tzip -bso0 -bsp0 ../7z.zip a.txt dir/sub)
python3 - <<'PY'
import struct
import zipfile
with zipfile.ZipFile("python.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("中文/名字.txt", "内容" * 10)
    z.writestr("../escape.txt", "x")
    z.writestr("C:\\abs\\win.txt", "y")
    z.writestr("d/", "")
with zipfile.ZipFile("empty.zip", "w") as z:
    pass
# Zip64 wherever zipfile puts it: lowered limits move every size and
# offset into Zip64 fields and add the Zip64 end records.
zipfile.ZIP64_LIMIT, zipfile.ZIP_FILECOUNT_LIMIT = 0, 1
with zipfile.ZipFile("python-zip64.zip", "w", zipfile.ZIP_DEFLATED) as z:
    for name, data in (("a.txt", b"zip64 " * 20), ("d/b.bin", bytes(range(256)))):
        with z.open(name, "w", force_zip64=True) as f:
            f.write(data)
    # The old Unix time field only (the access, then the modification time).
    info = zipfile.ZipInfo("old-unix-times.txt")
    info.extra = struct.pack("<HHii", 0x5855, 8, 1700000000, 1700000002)
    z.writestr(info, "x")
PY
{ printf 'MZ stub'; head -c 64 /dev/zero; cat stored.zip; } > prefixed.zip
rm -f "$here"/corpus/*
cp ./*.zip "$here/corpus/"
ls -l "$here/corpus"
