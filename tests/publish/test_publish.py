#!/usr/bin/python3
"""The publishing tool (tools/publish/velmor-publish) on real folders: what
it packs and how, what it refuses, that it gives the same bytes twice, and
that its self-check catches a package that does not read back.

    test_publish.py --unzip VELMOR-UNZIP [unittest arguments]

VELMOR_PUBLISH_ZIP64=1 runs only the case of a sparse file beyond 4 GiB
(its own CTest entry: it writes and reads back 4 GiB).
"""

import base64
import hashlib
import json
import os
import shutil
import stat
import struct
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
TOOL = os.path.join(ROOT, "tools", "publish", "velmor-publish")
SIGN = os.path.join(ROOT, "tools", "packagesign", "velmor-package-sign.sh")
UNZIP = None
BASE = "https://cdn.velmor.example/packages/"

from cryptography.hazmat.primitives.asymmetric import ed25519  # noqa: E402

PNG = b"\x89PNG\r\n\x1a\n" + bytes(range(256)) * 64
TEXT = b"".join(b"line %06d of the client's settings\n" % i for i in range(3000))


def write(path, data=b"", mode=0o644):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    os.chmod(path, mode)


def plain_client(top):
    """A small client: nested folders, an empty folder, an empty file, text."""
    write(os.path.join(top, "OrvaneClient.exe"), TEXT, 0o755)
    write(os.path.join(top, "data", "config.json"), b'{"channel": "pc"}\n')
    write(os.path.join(top, "data", "empty.dat"))
    write(os.path.join(top, "res", "ui", "strings-zh.txt"), "立即打开\n".encode() * 300)
    os.makedirs(os.path.join(top, "logs"))


class Publishing(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.keys = tempfile.mkdtemp(prefix="velmor-publish-keys.")
        cls.key = os.path.join(cls.keys, "publisher.pem")
        subprocess.run(["bash", SIGN, "keygen", cls.key], check=True, capture_output=True)
        cls.pubkey = subprocess.run(["bash", SIGN, "pubkey", cls.key], check=True, capture_output=True,
                                    text=True).stdout.strip()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.keys)

    def setUp(self):
        self.work = tempfile.mkdtemp(prefix="velmor-publish.")
        self.addCleanup(shutil.rmtree, self.work)
        self.input = os.path.join(self.work, "in")
        self.output = os.path.join(self.work, "out")
        os.makedirs(self.input)

    def publish(self, *extra, version="2.3.10", input_dir=None, output=None, env=None):
        command = [sys.executable, TOOL, "--key", self.key, "--version", version, "--base-url", BASE,
                   "--unzip", UNZIP] + list(extra) + [input_dir or self.input, output or self.output]
        return subprocess.run(command, capture_output=True, text=True, env=env)

    def published(self, *extra, version="2.3.10", **kw):
        run = self.publish(*extra, version=version, **kw)
        self.assertEqual(run.returncode, 0, run.stderr)
        out = kw.get("output") or self.output
        package = os.path.join(out, "velmor-client-%s.zip" % version)
        with open(os.path.join(out, "velmor-client-%s.manifest.json" % version), "rb") as f:
            manifest_data = f.read()
        with open(os.path.join(out, "updateInfo.json")) as f:
            info = json.load(f)
        return package, json.loads(manifest_data), manifest_data, info

    # ------------------------------------------------------------ packages

    def test_plain_folder(self):
        plain_client(self.input)
        package, manifest, manifest_data, info = self.published("--epoch", "2026-12-01T12:00:00Z")
        with zipfile.ZipFile(package) as z:
            infos = z.infolist()
            self.assertEqual([i.filename for i in infos],
                             ["OrvaneClient.exe", "data/", "data/config.json", "data/empty.dat", "logs/",
                              "res/", "res/ui/", "res/ui/strings-zh.txt"])
            for i in infos:
                self.assertEqual(i.date_time, (2026, 12, 1, 12, 0, 0), i.filename)
                self.assertEqual(i.create_system, 3)
                # The exact time in UTC beside the DOS one.
                self.assertIn(struct.pack("<HHBi", 0x5455, 5, 1, 1796126400), i.extra)
                self.assertNotIn(b"\x01\x00", i.extra[:2])  # no Zip64 field
            methods = {i.filename: i.compress_type for i in infos if not i.is_dir()}
            # Deflate does not shrink the small file: stored.
            self.assertEqual(methods, {"OrvaneClient.exe": 8, "data/config.json": 0, "data/empty.dat": 0,
                                       "res/ui/strings-zh.txt": 8})
            self.assertEqual(z.read("res/ui/strings-zh.txt"), "立即打开\n".encode() * 300)
        with open(package, "rb") as f:
            data = f.read()
        self.assertNotIn(b"PK\x06\x06", data)  # no Zip64 end record
        self.assertNotIn(b"PK\x07\x08", data)  # no data descriptors

        # The manifest: every entry, its span and content; spans tile the package.
        self.assertEqual(manifest["format"], 1)
        self.assertEqual(manifest["version"], "2.3.10")
        self.assertEqual(manifest["package"], {"name": "velmor-client-2.3.10.zip", "size": len(data),
                                               "sha256": hashlib.sha256(data).hexdigest()})
        position = 0
        for entry, i in zip(manifest["entries"], infos):
            self.assertEqual(entry["name"], i.filename)
            self.assertEqual(entry["offset"], position)
            self.assertEqual(data[position:position + 4], b"PK\x03\x04")
            content = b"" if i.is_dir() else zipfile.ZipFile(package).read(i)
            self.assertEqual((entry["size"], entry["crc32"], entry["sha256"]),
                             (len(content), i.CRC, hashlib.sha256(content).hexdigest()))
            position += entry["length"]
        directory = manifest["centralDirectory"]
        self.assertEqual(directory["offset"], position)
        self.assertEqual(directory["offset"] + directory["size"], len(data))
        self.assertEqual(directory["sha256"], hashlib.sha256(data[position:]).hexdigest())

        # The update information: exactly its five members, signed with the key.
        self.assertEqual(set(info), {"zipUrl", "zipSha256", "zipSignature", "zipManifest",
                                     "zipManifestSignature"})
        self.assertEqual(info["zipUrl"], BASE + "velmor-client-2.3.10.zip")
        self.assertEqual(info["zipManifest"], BASE + "velmor-client-2.3.10.manifest.json")
        self.assertEqual(info["zipSha256"], hashlib.sha256(data).hexdigest())
        public = ed25519.Ed25519PublicKey.from_public_bytes(base64.b64decode(self.pubkey))
        public.verify(base64.b64decode(info["zipSignature"]), hashlib.sha256(data).digest())
        public.verify(base64.b64decode(info["zipManifestSignature"]), hashlib.sha256(manifest_data).digest())
        # The package tool's own signature of the same package agrees.
        signed = json.loads(subprocess.run(["bash", SIGN, "sign", self.key, package], check=True,
                                           capture_output=True, text=True).stdout)
        self.assertEqual(signed, {"zipSha256": info["zipSha256"], "zipSignature": info["zipSignature"]})

        # The installer's reader unpacks it to the input tree.
        tree = os.path.join(self.work, "tree")
        subprocess.run([UNZIP, "extract", package, tree], check=True, capture_output=True)
        self.assertEqual(listing(tree), listing(self.input))

    def test_modes_and_methods(self):
        write(os.path.join(self.input, "bin", "tool"), TEXT, 0o700)
        write(os.path.join(self.input, "bin", "helper.sh"), TEXT, 0o751)
        write(os.path.join(self.input, "private.txt"), TEXT, 0o600)
        write(os.path.join(self.input, "readonly.txt"), TEXT, 0o444)
        write(os.path.join(self.input, "media", "banner.png"), PNG)  # compressible, but a picture
        write(os.path.join(self.input, "media", "archive.bin"), b"\x1f\x8b\x08" + TEXT)  # gzip by content
        write(os.path.join(self.input, "media", "noise.dat"), os.urandom(300000))  # no magic, no gain
        write(os.path.join(self.input, "media", "half.dat"), os.urandom(100) + bytes(200000))
        package, _, _, _ = self.published()
        expected = {"bin/helper.sh": (0o100755, 8), "bin/tool": (0o100755, 8), "private.txt": (0o100644, 8),
                    "readonly.txt": (0o100644, 8), "media/banner.png": (0o100644, 0),
                    "media/archive.bin": (0o100644, 0), "media/noise.dat": (0o100644, 0),
                    "media/half.dat": (0o100644, 8)}
        with zipfile.ZipFile(package) as z:
            seen = {i.filename: (i.external_attr >> 16, i.compress_type) for i in z.infolist() if not i.is_dir()}
            folders = {i.filename: i.external_attr for i in z.infolist() if i.is_dir()}
        self.assertEqual(seen, expected)
        self.assertEqual(set(folders.values()), {((0o40755) << 16) | 0x10})
        tree = os.path.join(self.work, "tree")
        subprocess.run([UNZIP, "extract", package, tree], check=True, capture_output=True)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(tree, "bin", "tool")).st_mode), 0o755)
        self.assertEqual(stat.S_IMODE(os.stat(os.path.join(tree, "readonly.txt")).st_mode), 0o644)

    def test_same_bytes_twice(self):
        """Another time zone, umask, order of creation, atime: the same
        package, manifest and update information, byte for byte."""
        plain_client(self.input)
        first = self.published()
        again = os.path.join(self.work, "again")
        for folder, _, files in sorted(os.walk(self.input), reverse=True):
            for name in files:
                path = os.path.join(folder, name)
                target = os.path.join(again, os.path.relpath(path, self.input))
                os.makedirs(os.path.dirname(target), exist_ok=True)
                shutil.copy2(path, target)
        os.makedirs(os.path.join(again, "logs"), exist_ok=True)
        for folder, _, _ in os.walk(self.input):  # folder times too
            shutil.copystat(folder, os.path.join(again, os.path.relpath(folder, self.input)))
        env = dict(os.environ, TZ="Asia/Shanghai")
        second = self.published(input_dir=again, output=os.path.join(self.work, "out2"), env=env)
        self.assertEqual(read_bytes(first[0]), read_bytes(second[0]))
        self.assertEqual(first[2], second[2])
        self.assertEqual(first[3], second[3])
        # With an epoch the files' own times do not matter.
        os.utime(os.path.join(again, "data", "config.json"), (0, 1700000000))
        third = self.published("--epoch", "1796126400", input_dir=again, output=os.path.join(self.work, "o3"))
        fourth = self.published("--epoch", "2026-12-01T12:00:00Z", output=os.path.join(self.work, "o4"))
        self.assertEqual(read_bytes(third[0]), read_bytes(fourth[0]))

    def test_previous_release(self):
        plain_client(self.input)
        _, _, _, _ = self.published(version="2.3.10")
        previous = os.path.join(self.output, "velmor-client-2.3.10.manifest.json")
        for version in ("2.3.11", "2.4", "10.0.0.0.0.0.0.1"):
            with self.subTest(version=version):
                self.published("--previous", previous, version=version)

    # ------------------------------------------------------------ refusals

    def test_refusals(self):
        """Each refused input: one line naming the file, exit 1, nothing written."""
        def previous(version):
            def make(top, work):
                write(os.path.join(top, "a.txt"), b"x")
                path = os.path.join(work, "previous.manifest.json")
                with open(path, "w") as f:
                    json.dump({"format": 1, "version": version}, f)
                return ["--previous", path]
            return make

        def files(*names):
            def make(top, _work):
                for name in names:
                    write(os.path.join(top, os.fsdecode(name)), b"x")
            return make

        def fifo(top, _work):
            write(os.path.join(top, "a.txt"), b"x")
            os.mkfifo(os.path.join(top, "pipe"))

        def link(top, _work):
            write(os.path.join(top, "a.txt"), b"x")
            os.symlink("/etc/passwd", os.path.join(top, "passwd"))

        def empty(top, _work):
            os.makedirs(os.path.join(top, "only", "folders"))

        def existing(top, work):
            write(os.path.join(top, "a.txt"), b"x")
            write(os.path.join(work, "out", "velmor-client-2.3.10.zip"), b"published before")

        def other_key(top, work):
            write(os.path.join(top, "a.txt"), b"x")
            return ["--public-key", base64.b64encode(b"\x01" * 32).decode()]

        def output_inside(top, work):
            write(os.path.join(top, "a.txt"), b"x")
            return ["--output-inside"]

        cases = [
            ("backslash (absolute on Windows)", files("\\abs.txt"), "\\abs.txt: holds a backslash"),
            ("drive letter", files("C:"), 'C:: holds a ":"'),
            ("data stream", files("bin/app.exe:stream"), 'bin/app.exe:stream: holds a ":"'),
            ("device name", files("CON"), 'CON: "CON" is a device name'),
            ("device name with extension", files("data/nul.txt"), 'data/nul.txt: "nul" is a device name'),
            ("device name, other case", files("plugins/Com1.dll"), '"Com1" is a device name'),
            ("device name, superscript digit", files("LPT\u00b9"), "is a device name"),
            ("trailing dot", files("readme."), "readme.: ends in a dot or a space"),
            ("trailing space", files("dir /a.txt"), "dir : ends in a dot or a space"),
            ("forbidden character", files("what?.txt"), "what?.txt: holds '?'"),
            ("not UTF-8", files(b"caf\xe9.txt"), "caf\\xe9.txt: is not valid UTF-8"),
            ("too long", files("d/" + "n" * 200 + "/" + "n" * 60), "is longer than the installer's 259 UTF-16 units"),
            ("names equal ignoring case", files("Readme.txt", "README.txt"),
             'Readme.txt: and "README.txt" are one name on Windows'),
            ("folders equal ignoring case", files("Data/a.txt", "data/b.txt"),
             'data: and "Data" are one name on Windows'),
            ("symbolic link", link, "passwd: is a symbolic link"),
            ("FIFO", fifo, "pipe: is a special file"),
            ("empty folder", empty, "holds no files"),
            ("version lower than the previous", previous("2.3.11"), "holds version 2.3.11; the new version must be higher"),
            ("version equal to the previous", previous("2.3.10"), "holds version 2.3.10"),
            ("version equal with a zero more", previous("2.3.10.0"), "holds version 2.3.10.0"),
            ("previous manifest not one", previous("v2"), "is not a release manifest"),
            ("published before", existing, "velmor-client-2.3.10.zip: exists"),
            ("not the installer's key", other_key, "is not the key of --public-key"),
            ("output inside the input", output_inside, "lies inside the input folder"),
        ]
        for title, make, expected in cases:
            with self.subTest(title):
                work = tempfile.mkdtemp(dir=self.work)
                top = os.path.join(work, "in")
                os.makedirs(top)
                out = os.path.join(work, "out")
                extra = make(top, work) or []
                if extra == ["--output-inside"]:
                    extra, out = [], os.path.join(top, "out")
                before = sorted(os.listdir(out)) if os.path.isdir(out) else []
                run = self.publish(*extra, input_dir=top, output=out)
                self.assertEqual(run.returncode, 1, run.stderr)
                lines = run.stderr.splitlines()
                self.assertEqual(len(lines), 1, run.stderr)
                self.assertTrue(lines[0].startswith("velmor-publish: refused: "), lines[0])
                self.assertIn(expected, lines[0])
                self.assertEqual(sorted(os.listdir(out)) if os.path.isdir(out) else [], before)

        for version in ("1.02", "v1", "1..2", "", "2147483648", "1.2.3.4.5.6.7.8.9", "+1"):
            with self.subTest(version=version):
                write(os.path.join(self.input, "a.txt"), b"x")
                run = self.publish(version=version)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn("not a release version", run.stderr)
                self.assertFalse(os.path.exists(self.output))

    def test_self_check_catches_a_different_reading(self):
        """A reader that sees one byte of content otherwise fails the run,
        and nothing is published."""
        plain_client(self.input)
        liar = os.path.join(self.work, "liar")
        with open(liar, "w") as f:
            f.write("#!%s\nimport json, subprocess, sys\n"
                    "seen = json.loads(subprocess.run([%r] + sys.argv[1:], capture_output=True).stdout)\n"
                    "seen['entries'][-1]['sha256'] = '0' * 64\n"
                    "print(json.dumps(seen))\n" % (sys.executable, UNZIP))
        os.chmod(liar, 0o755)
        command = [sys.executable, TOOL, "--key", self.key, "--version", "1.0", "--base-url", BASE,
                   "--unzip", liar, self.input, self.output]
        run = subprocess.run(command, capture_output=True, text=True)
        self.assertEqual(run.returncode, 1, run.stdout + run.stderr)
        self.assertIn("velmor-publish: failed: self-check:", run.stderr)
        self.assertEqual(os.listdir(self.output), [])

    # ------------------------------------------------------------ velmor-unzip spans

    def test_spans_with_data_descriptors(self):
        """Spans count a data descriptor (Info-ZIP zip writing to a pipe) and
        tile the archive."""
        plain_client(self.input)
        archive = os.path.join(self.work, "streamed.zip")
        with open(archive, "wb") as out:
            subprocess.run("zip -q -r - . | cat", shell=True, cwd=self.input, stdout=out, check=True)
        run = subprocess.run([UNZIP, "spans", archive], capture_output=True, check=True)
        seen = json.loads(run.stdout)
        with open(archive, "rb") as f:
            data = f.read()
        flags = {i.filename: i.flag_bits for i in zipfile.ZipFile(archive).infolist()}
        self.assertTrue(any(flag & 8 for flag in flags.values()))
        position = 0
        for entry in sorted(seen["entries"], key=lambda e: e["offset"]):
            self.assertEqual(entry["offset"], position, entry["name"])
            position += entry["length"]
            if flags[entry["name"]] & 8:
                self.assertEqual(data[position - 16:position - 12], b"PK\x07\x08", entry["name"])
        self.assertEqual(seen["centralDirectory"]["offset"], position)
        self.assertEqual(seen["package"]["size"], len(data))


class Zip64(unittest.TestCase):
    def test_sparse_file_beyond_4_gib(self):
        work = tempfile.mkdtemp(prefix="velmor-publish-zip64.")
        self.addCleanup(shutil.rmtree, work)
        key = os.path.join(work, "publisher.pem")
        subprocess.run(["bash", SIGN, "keygen", key], check=True, capture_output=True)
        top = os.path.join(work, "in")
        write(os.path.join(top, "small.txt"), TEXT)
        big = os.path.join(top, "data", "big.pak")
        size = (4 << 30) + 4096
        write(big)
        with open(big, "r+b") as f:
            f.truncate(size)
            f.seek(size - 5)
            f.write(b"end\n!")
        out = os.path.join(work, "out")
        run = subprocess.run([sys.executable, TOOL, "--key", key, "--version", "1", "--base-url", BASE,
                              "--unzip", UNZIP, top, out], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        package = os.path.join(out, "velmor-client-1.zip")
        with zipfile.ZipFile(package) as z:
            info = z.getinfo("data/big.pak")
            self.assertEqual((info.file_size, info.compress_type), (size, 8))
            self.assertEqual(info.extra[:2], b"\x01\x00")  # the Zip64 field, in front
            self.assertNotIn(b"\x01\x00", z.getinfo("small.txt").extra[:2])
        with open(os.path.join(out, "velmor-client-1.manifest.json")) as f:
            manifest = json.load(f)
        entry = [e for e in manifest["entries"] if e["name"] == "data/big.pak"][0]
        self.assertEqual(entry["size"], size)


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def listing(top):
    """Every name below top with its type, mode and content digest."""
    out = {}
    for folder, folders, files in os.walk(top):
        for name in folders + files:
            path = os.path.join(folder, name)
            st = os.lstat(path)
            what = "folder" if stat.S_ISDIR(st.st_mode) else "x" if st.st_mode & 0o111 else "-"
            if stat.S_ISREG(st.st_mode):
                with open(path, "rb") as f:
                    what += " " + hashlib.sha256(f.read()).hexdigest()
            out[os.path.relpath(path, top)] = what
    return out


if __name__ == "__main__":
    arguments = sys.argv[1:]
    if len(arguments) >= 2 and arguments[0] == "--unzip":
        UNZIP = os.path.abspath(arguments[1])
        arguments = arguments[2:]
    if UNZIP is None:
        sys.exit("usage: test_publish.py --unzip VELMOR-UNZIP [unittest arguments]")
    os.umask(0o022)
    if os.environ.get("VELMOR_PUBLISH_ZIP64"):
        arguments = ["Zip64"] + arguments
    else:
        arguments = ["Publishing"] + arguments
    unittest.main(argv=[sys.argv[0]] + arguments, verbosity=2)
