#!/usr/bin/python3
"""The independent Python frame codec talks to libTransport.so (in tr_peer) over
a real socket on 127.0.0.1, in both directions: a message with files, and a
CheckPort request and its response.

    py_peer_test.py TR_PEER VECTORS_DIR
"""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

TR_PEER, VECTORS = sys.argv[1], sys.argv[2]
sys.path.insert(0, VECTORS)
import fnkframe  # noqa: E402

CYRILLIC = "отчёт №1.txt"
UUID = "3f2a1b4c-5d6e-4f70-8a9b-0c1d2e3f4a5b"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read_exactly(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise EOFError("connection closed")
        data += chunk
    return data


def read_frame(sock):
    header = read_exactly(sock, fnkframe.HEADER_SIZE)
    tag, length = fnkframe.decode_header(header)
    return fnkframe.decode_frame(header + read_exactly(sock, length))


class Peer:
    """tr_peer with a temporary folder of its own."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="tr_pypeer_")
        env = dict(os.environ, TMPDIR=self.dir)
        self.proc = subprocess.Popen([TR_PEER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)

    def command(self, *fields):
        self.proc.stdin.write(("\t".join(fields) + "\n").encode())
        self.proc.stdin.flush()
        return self.proc.stdout.readline().decode().rstrip("\n")

    def record(self, wait_ms=10000):
        answer = self.command("wait", str(wait_ms))
        if not answer.startswith("REC "):
            return None
        record = self.proc.stdout.read(int(answer[4:]) + 1)
        return record[:-1]

    def close(self):
        try:
            self.command("quit")
            self.proc.wait(timeout=30)
        except (OSError, subprocess.TimeoutExpired):
            self.proc.kill()
            self.proc.wait()
        finally:
            shutil.rmtree(self.dir, ignore_errors=True)


class PythonPeer(unittest.TestCase):
    def setUp(self):
        self.peer = Peer()
        self.addCleanup(self.peer.close)
        self.port = free_port()
        self.assertEqual(self.peer.command("log", self.peer.dir + "/log/transport.log"), "0")
        self.assertEqual(self.peer.command("create", str(self.port), "1"), "ok")

    def test_python_sends_to_library(self):
        files = [(CYRILLIC.encode("cp1251"), "данные\n".encode()),
                 (b"T.DBF", os.urandom(5000)), (b"T.FPT", os.urandom(700)),
                 (b'a "q" & b.txt', b"x")]
        body = "тело; with |; and\nlines".encode()
        frame = fnkframe.encode_frame(fnkframe.encode_payload("20240102T030405", body, files), 6)
        with socket.create_connection(("127.0.0.1", self.port)) as sock:
            sock.sendall(frame)
            request = ('<message tag1="tech" tag2="CheckPort request" uuid = "%s"/>' % UUID).encode()
            sock.sendall(fnkframe.encode_frame(fnkframe.encode_payload("20240102T030405", request, []),
                                               1, fnkframe.TECH_TAG))
            tag, text, gz = read_frame(sock)
            self.assertEqual(tag, fnkframe.TECH_TAG)
            self.assertEqual(gz, bytes.fromhex("1f8b08000000000004ff"))
            answer = fnkframe.parse_payload(text)
            self.assertEqual(answer["body"],
                             (';<message tag1="tech" tag2="CheckPort response" uuid = "%s" />' % UUID).encode())
            self.assertEqual(answer["files"], [])
            self.assertRegex(answer["time"], r"^\d{8}T\d{6}$")
        record = self.peer.record()
        self.assertIsNotNone(record)
        self.assertRegex(record[:102], rb"^SOCKET:55:55:127\.0\.0\.1:\d+ *;FNKCS001  ;20240102030405;1         ;$")
        rest = record[102:]
        cut = rest.rindex(b";")
        self.assertEqual(rest[:cut], body)
        paths = rest[cut + 1:].decode().split("|")
        self.assertEqual(paths[-1], "")
        paths = paths[:-1]
        self.assertEqual(os.path.basename(paths[0]), CYRILLIC)
        self.assertRegex(os.path.basename(paths[1]), r"^[0-9a-f-]{36}\.DBF$")
        self.assertEqual(os.path.basename(paths[1])[:36], os.path.basename(paths[2])[:36])
        self.assertEqual(os.path.basename(paths[3]), 'a "q" & b.txt')
        for path, (_, data) in zip(paths, files):
            with open(path, "rb") as f:
                self.assertEqual(f.read(), data)

    def test_library_sends_to_python(self):
        src = os.path.join(self.peer.dir, "src")
        os.mkdir(src)
        contents = {CYRILLIC: "содержимое".encode(), "T.DBF": os.urandom(20000), "plain.txt": b""}
        for name, data in contents.items():
            with open(os.path.join(src, name), "wb") as f:
                f.write(data)
        listener = socket.create_server(("127.0.0.1", 0))
        port = str(listener.getsockname()[1])
        text = "".join(os.path.join(src, n) + "|" for n in contents) + ";hello python"
        self.assertEqual(self.peer.command("send", port, "127.0.0.1", text), "0")
        sock, _ = listener.accept()
        with sock:
            tag, payload_text, gz = read_frame(sock)
            self.assertEqual(tag, fnkframe.MESSAGE_TAG)
            self.assertEqual(gz, bytes.fromhex("1f8b08000000000004ff"))
            msg = fnkframe.parse_payload(payload_text)
            self.assertEqual(msg["body"], b"hello python")
            self.assertEqual([(n.decode("cp1251"), d) for n, d in msg["files"]], list(contents.items()))
            # The query finds the registered connection and asks on it.
            self.peer.proc.stdin.write(("check\t%s\t127.0.0.1\t3000\n" % port).encode())
            self.peer.proc.stdin.flush()
            tag, request_text, _ = read_frame(sock)
            self.assertEqual(tag, fnkframe.TECH_TAG)
            request = fnkframe.parse_payload(request_text)["body"]
            match = re.fullmatch(rb'<message tag1="tech" tag2="CheckPort request" uuid = "([0-9a-f-]{36})"/>', request)
            self.assertIsNotNone(match, request)
            response = b';<message tag1="tech" tag2="CheckPort response" uuid = "' + match.group(1) + b'" />'
            sock.sendall(fnkframe.encode_frame(fnkframe.encode_payload("20240102T030405", response, []),
                                               1, fnkframe.TECH_TAG))
            self.assertTrue(self.peer.proc.stdout.readline().startswith(b"0 "))
        listener.close()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
