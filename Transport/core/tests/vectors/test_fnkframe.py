#!/usr/bin/python3
"""Golden vectors: the C++ codec (through tr_codec) and fnkframe.py agree byte
for byte on the header, the 10 gzip header bytes and the inflated payload text,
in both directions. Compressed bytes are never compared.

    test_fnkframe.py TR_CODEC
"""
import gzip
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fnkframe  # noqa: E402

TR_CODEC = None
UUID = r"[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"

# name (as on disk, str), contents
VECTORS = {
    "no_files": (b"hello", []),
    "empty_body": (b"", []),
    "several_files": (b"two\nlines ;|; here\n", [("one.txt", b"1"),
                                                 ("two.bin", bytes(range(256)) * 40),
                                                 ("zero.dat", b"")]),
    "quoted_names": (b"q", [('a b&"c".txt', b"x"), ('&&"" &', b"yy"), ("  lead", b"z")]),
    "cyrillic": (b"ru", [("Отчёт №1.txt", "данные".encode("utf-8"))]),
    "table_pair": (b"t", [("TABLE.DBF", b"dbf"), ("TABLE.FPT", b"fpt")]),
    "table_stems_exact": (b"t", [("table.dbf", b"a"), ("TABLE.fpt", b"b")]),
}
LEVELS = [0, 1, 2, 3, 6, 9]


def pad(text, width):
    return text + b" " * max(0, width - len(text))


def record_head(flag):
    return (pad(b"SOCKET:55:55:0.0.0.0:0", 64) + b";" + pad(b"FNKCS001", 10) + b";" +
            b"20221208124813;" + pad(flag, 10) + b";")


class Base(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="fnkframe-")
        self.env = dict(os.environ, TMPDIR=self.dir)

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def run_codec(self, *args):
        return subprocess.run([TR_CODEC, *args], env=self.env, capture_output=True, timeout=60)

    def decode_with_cpp(self, frame, name):
        path = os.path.join(self.dir, name + ".frame")
        with open(path, "wb") as f:
            f.write(frame)
        recv = os.path.join(self.dir, name + ".recv")
        result = self.run_codec("decode", path, recv)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(result.stdout.endswith(b"\n"))
        return result.stdout[:-1], recv

    def check_record(self, record, recv, body, files):
        head = record_head(b"1" if files else b"0")
        self.assertEqual(record[:len(head)], head)
        rest = record[len(head):]
        self.assertEqual(rest[:len(body)], body)
        rest = rest[len(body):]
        if not files:
            self.assertEqual(rest, b"")
            return
        self.assertTrue(rest.startswith(b";") and rest.endswith(b"|"))
        paths = rest[1:-1].split(b"|")
        self.assertEqual(len(paths), len(files))
        stems = {}
        for (name, data), path in zip(files, paths):
            path = path.decode("utf-8")
            self.assertEqual(os.path.dirname(path), recv)
            base = os.path.basename(path)
            stem, ext = os.path.splitext(name)
            if ext.lower() in (".dbf", ".fpt"):
                self.assertRegex(base, "^" + UUID + re.escape(ext) + "$")
                uuid = base[:36]
                if stem in stems:
                    self.assertEqual(stems[stem], uuid)
                self.assertNotIn(uuid, [u for s, u in stems.items() if s != stem])
                stems[stem] = uuid
            else:
                self.assertEqual(base, name)
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data)


class CppToPython(Base):
    def test_gzip_module_reads_every_level(self):
        # A small payload, and a text large enough for the parallel blocks.
        path = os.path.join(self.dir, "text.txt")
        with open(path, "wb") as f:
            f.write(b"".join(b"line %d of a report, total %d\n" % (i, i * 7) for i in range(200000)))
        for name, text in (("small", b";hello"), ("large", (path + "|;big").encode("utf-8"))):
            for level in range(-1, 10):
                with self.subTest(payload=name, level=level):
                    frame_path = os.path.join(self.dir, "%s%d.frame" % (name, level))
                    result = self.run_codec("encode", frame_path, str(level), text)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(frame_path, "rb") as f:
                        member = f.read()[20:]
                    with gzip.GzipFile(fileobj=io.BytesIO(member)) as g:
                        payload = g.read()
                    self.assertEqual(payload, zlib.decompress(member, 16 + zlib.MAX_WBITS))
                    self.assertEqual(payload, fnkframe.gunzip(member))
                    self.assertTrue(payload.endswith(b"hello\n0\n" if name == "small" else b"total 1399993\n"))

    def test_vectors(self):
        for vname, (body, files) in VECTORS.items():
            src = os.path.join(self.dir, vname)
            os.mkdir(src)
            paths = []
            for name, data in files:
                paths.append(os.path.join(src, name))
                with open(paths[-1], "wb") as f:
                    f.write(data)
            text = ("|".join(paths) + "|;").encode("utf-8") + body if files else b";" + body
            for level in LEVELS:
                with self.subTest(vector=vname, level=level):
                    frame_path = os.path.join(self.dir, "%s-%d.frame" % (vname, level))
                    result = self.run_codec("encode", frame_path, str(level), text)
                    self.assertEqual(result.returncode, 0, result.stderr)
                    with open(frame_path, "rb") as f:
                        frame = f.read()
                    self.assertEqual(frame[:20], fnkframe.encode_header(fnkframe.MESSAGE_TAG, len(frame) - 20))
                    tag, payload, gz = fnkframe.decode_frame(frame)
                    self.assertEqual(tag, b"FNKTR3XXXX")
                    self.assertEqual(gz, fnkframe.gzip_header(level))
                    time_text = payload[:15].decode("ascii")
                    self.assertRegex(time_text, r"^\d{8}T\d{6}$")
                    wire = [(n.encode("cp1251"), d) for n, d in files]
                    self.assertEqual(payload, fnkframe.encode_payload(time_text, body, wire))

    def test_large_file_is_one_member(self):
        # Large enough for the writer's parallel blocks.
        data = bytes(range(256)) * 4096 * 9 + os.urandom(1 << 20) + b"tail"
        path = os.path.join(self.dir, "large.bin")
        with open(path, "wb") as f:
            f.write(data)
        for level in (0, 1, 2, 3, 6):
            with self.subTest(level=level):
                frame_path = os.path.join(self.dir, "large-%d.frame" % level)
                result = self.run_codec("encode", frame_path, str(level), (path + "|;big").encode("utf-8"))
                self.assertEqual(result.returncode, 0, result.stderr)
                with open(frame_path, "rb") as f:
                    frame = f.read()
                member = frame[20:]
                d = zlib.decompressobj(16 + zlib.MAX_WBITS)
                payload = d.decompress(member)
                self.assertTrue(d.eof)
                self.assertEqual(d.unused_data, b"")
                self.assertEqual(gzip.decompress(member), payload)
                self.assertEqual(member[:10], fnkframe.gzip_header(level))
                wire = [(b"large.bin", data)]
                self.assertEqual(payload, fnkframe.encode_payload(payload[:15].decode("ascii"), b"big", wire))


class PythonToCpp(Base):
    def test_vectors(self):
        for vname, (body, files) in VECTORS.items():
            wire = [(n.encode("cp1251"), d) for n, d in files]
            payload = fnkframe.encode_payload("20221208T124813", body, wire)
            for level in LEVELS:
                with self.subTest(vector=vname, level=level):
                    frame = fnkframe.encode_frame(payload, level)
                    record, recv = self.decode_with_cpp(frame, "%s-%d" % (vname, level))
                    self.check_record(record, recv, body, files)

    def test_liberal_gzip(self):
        body, files = VECTORS["several_files"]
        wire = [(n.encode("cp1251"), d) for n, d in files]
        payload = fnkframe.encode_payload("20221208T124813", body, wire)
        # A member with a file name, a comment-free header and zero padding.
        buf = io.BytesIO()
        with gzip.GzipFile(filename="payload.txt", mode="wb", fileobj=buf, mtime=0) as g:
            g.write(payload)
        members = {
            "fname": buf.getvalue(),
            "two_members": fnkframe.gzip_member(payload[:50], 6) + fnkframe.gzip_member(payload[50:], 1),
            "zero_padding": fnkframe.gzip_member(payload, 1) + b"\0" * 16,
        }
        for name, member in members.items():
            with self.subTest(case=name):
                frame = fnkframe.encode_header(fnkframe.MESSAGE_TAG, len(member)) + member
                record, recv = self.decode_with_cpp(frame, name)
                self.check_record(record, recv, body, files)

    def test_technical_frame_writes_no_files(self):
        payload = fnkframe.encode_payload("20221208T124813", b"<message/>", [(b"x.txt", b"data")])
        path = os.path.join(self.dir, "tech.frame")
        with open(path, "wb") as f:
            f.write(fnkframe.encode_frame(payload, 1, fnkframe.TECH_TAG))
        recv = os.path.join(self.dir, "tech.recv")
        result = self.run_codec("decode", path, recv)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(os.listdir(recv), [])

    def test_corrupt_member_is_dropped(self):
        payload = fnkframe.encode_payload("20221208T124813", b"b", [(b"x.txt", b"data" * 100)])
        member = bytearray(fnkframe.gzip_member(payload, 1))
        member[-8] ^= 1  # CRC
        path = os.path.join(self.dir, "crc.frame")
        with open(path, "wb") as f:
            f.write(fnkframe.encode_header(fnkframe.MESSAGE_TAG, len(member)) + member)
        recv = os.path.join(self.dir, "crc.recv")
        result = self.run_codec("decode", path, recv)
        self.assertEqual(result.returncode, 1)
        self.assertEqual(os.listdir(recv), [])


class CommandLine(Base):
    def test_usage_and_failures(self):
        self.assertEqual(self.run_codec().returncode, 2)
        self.assertEqual(self.run_codec("encode", "x.frame", "11", ";b").returncode, 2)
        missing = os.path.join(self.dir, "missing.txt")
        result = self.run_codec("encode", os.path.join(self.dir, "m.frame"), "1", missing + "|;b")
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"Failed to check file! Filename " + missing.encode(), result.stderr)
        bad = os.path.join(self.dir, "bad.frame")
        with open(bad, "wb") as f:
            f.write(fnkframe.mask(b"FNKTR3XXXX-000000001"))
        result = self.run_codec("decode", bad)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"bad frame header", result.stderr)
        with open(bad, "wb") as f:
            f.write(fnkframe.encode_header(fnkframe.MESSAGE_TAG, 5) + b"abc")
        result = self.run_codec("decode", bad)
        self.assertEqual(result.returncode, 1)
        self.assertIn(b"incomplete", result.stderr)


class ReferenceSelfCheck(unittest.TestCase):
    def test_known_vector(self):
        payload = fnkframe.encode_payload("20221208T124813", b"hello\nworld;|;x",
                                          [(b'report "Q1" & co.txt', b"abc")])
        self.assertEqual(payload, b'20221208T124813\n15\nhello\nworld;|;x\n1\n'
                                  b'"report &"Q1&" && co.txt"\n3\nabc')
        self.assertEqual(fnkframe.encode_payload("20221208T124813", b"", []), b"20221208T124813\n0\n\n0\n")
        self.assertEqual(fnkframe.mask(fnkframe.encode_header(b"FNKTR3XXXX", 88)), b"FNKTR3XXXX0000000088")
        for level, xfl in ((0, 0), (1, 4), (6, 0), (9, 2)):
            self.assertEqual(fnkframe.gzip_header(level), bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, xfl, 0xFF]))
            self.assertEqual(fnkframe.parse_payload(fnkframe.decode_frame(fnkframe.encode_frame(payload, level))[1]),
                             fnkframe.parse_payload(payload))


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    TR_CODEC = sys.argv.pop(1)
    unittest.main(verbosity=2)
