#!/usr/bin/env bash
# Makes the small seed corpus (committed in corpus/): archives from the
# usual tools, covering stored, deflated, encrypted, directories, extra
# fields, a prefix and an empty archive. Run again only to change the seeds.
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
python3 - <<'PY'
import zipfile
with zipfile.ZipFile("python.zip", "w", zipfile.ZIP_DEFLATED) as z:
    z.writestr("中文/名字.txt", "内容" * 10)
    z.writestr("../escape.txt", "x")
    z.writestr("C:\\abs\\win.txt", "y")
    z.writestr("d/", "")
with zipfile.ZipFile("empty.zip", "w") as z:
    pass
PY
{ printf 'MZ stub'; head -c 64 /dev/zero; cat stored.zip; } > prefixed.zip
rm -f "$here"/corpus/*
cp ./*.zip "$here/corpus/"
ls -l "$here/corpus"
