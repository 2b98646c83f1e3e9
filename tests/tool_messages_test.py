#!/usr/bin/env python3
"""Exit codes and messages of tr_codec and tr_peer, one table per tool.

usage: tool_messages_test.py TR_CODEC TR_PEER
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest

TR_CODEC = TR_PEER = None
MASK = 0x5A


def run(args, stdin=None, cwd=None):
    proc = subprocess.run(args, input=stdin, capture_output=True, cwd=cwd, timeout=60)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


def truncated_frame(frame, cut):
    """The frame with `cut` bytes less payload and a header that announces it."""
    header = bytes(b ^ MASK for b in frame[:20])
    payload = frame[20:len(frame) - cut]
    new_header = header[:10] + b"%010d" % len(payload)
    return bytes(b ^ MASK for b in new_header) + payload


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class TrCodec(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.d = self.dir.name
        with open(os.path.join(self.d, "a.txt"), "w") as f:
            f.write("hello\n")
        with open(os.path.join(self.d, "plain"), "w") as f:
            f.write("a file, not a folder\n")
        os.makedirs(os.path.join(self.d, "blocked", "a.txt"))
        with open(os.path.join(self.d, "bad.bin"), "wb") as f:
            f.write(b"GARBAGE\x01\xff\x80\"" + b"x" * 40)
        code, _, err = run([TR_CODEC, "encode", "frame.bin", "1", "a.txt|;body"], cwd=self.d)
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.d, "frame.bin"), "rb") as f:
            frame = f.read()
        with open(os.path.join(self.d, "truncated.bin"), "wb") as f:
            f.write(truncated_frame(frame, 8))

    def tearDown(self):
        self.dir.cleanup()

    def test_table(self):
        cases = [
            # (name, arguments, exit code, text in stderr, text in stdout)
            ("no command", [], 2, "usage: tr_codec", ""),
            ("level out of range", ["encode", "f.bin", "10", ";x"], 2, 'level must be -1 to 9, got "10"', ""),
            ("missing attachment", ["encode", "f.bin", "1", "a.txt|missing.txt|;x"], 1,
             'Failed to check file! Filename missing.txt: No such file or directory', ""),
            ("attachment is a folder", ["encode", "f.bin", "1", "blocked|;x"], 1,
             'Failed to check file! Filename blocked: it is a directory', ""),
            ("decoded", ["decode", "frame.bin", "out"], 0, "", ";body;out/a.txt|"),
            ("a folder in the way", ["decode", "frame.bin", "blocked"], 1,
             'file 1 of 1 ("a.txt") was not written to blocked: a directory of that name is in the way', ";body;|"),
            ("target is a file", ["decode", "frame.bin", "plain"], 1,
             'file 1 of 1 ("a.txt") was not written to plain: Not a directory', ""),
            ("bad header", ["decode", "bad.bin"], 1, 'bad frame header: "', ""),
            ("log is a folder", ["--log", ".", "encode", "f.bin", "1", ";x"], 1,
             "cannot write the log .: it is a directory", ""),
            ("log cannot be made", ["--log", "/proc/no/such/log", "encode", "f.bin", "1", ";x"], 1,
             "cannot write the log /proc/no/such/log: ", ""),
            ("input is a folder", ["decode", "blocked"], 1, "cannot read blocked: it is a directory", ""),
            ("input is missing", ["decode", "missing.bin"], 1,
             "cannot read missing.bin: No such file or directory", ""),
            ("output is a folder", ["encode", "blocked", "1", ";x"], 1, "cannot write blocked: it is a directory", ""),
            ("output cannot be made", ["encode", "/proc/no/such/f.bin", "1", ";x"], 1,
             "cannot write /proc/no/such/f.bin: No such file or directory", ""),
            ("truncated payload, no log", ["decode", "truncated.bin", "out2"], 1,
             "the payload was dropped (--log FILE records why)", ""),
            ("truncated payload, a log", ["--log", "why.log", "decode", "truncated.bin", "out3"], 1,
             "the payload was dropped (see the log " + os.path.realpath(self.d) + "/why.log)", ""),
            ("help", ["--help"], 0, "", "usage: tr_codec"),
            ("short help", ["-h"], 0, "", "usage: tr_codec"),
        ]
        for name, args, want_code, want_err, want_out in cases:
            with self.subTest(name):
                code, out, err = run([TR_CODEC] + args, cwd=self.d)
                self.assertEqual(code, want_code, err)
                self.assertIn(want_err, err)
                self.assertIn(want_out, out)
                self.assertNotIn("basic_", err)  # no C++ stream texts
                if want_code == 0:
                    self.assertNotIn("usage", err)

    def test_log_with_a_bare_name(self):
        code, _, err = run([TR_CODEC, "--log", "codec.log", "decode", "frame.bin", "out"], cwd=self.d)
        self.assertEqual(code, 0, err)
        with open(os.path.join(self.d, "codec.log"), "rb") as f:
            self.assertIn(b"Logging started.", f.read())

    def test_bad_header_is_escaped(self):
        proc = subprocess.run([TR_CODEC, "decode", "bad.bin"], capture_output=True, cwd=self.d)
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(all(0x20 <= b < 0x7F or b == 0x0A for b in proc.stderr), proc.stderr)


class TrPeer(unittest.TestCase):
    def test_options(self):
        cases = [
            # (arguments, exit code, text on stdout, text on stderr)
            (["--help"], 0, "usage: tr_peer", ""),
            (["-h"], 0, "usage: tr_peer", ""),
            (["--plain", "--help"], 0, "usage: tr_peer", ""),
            (["--bogus"], 2, "", "usage: tr_peer"),
            (["demo", "extra"], 2, "", "usage: tr_peer"),
            (["nonsense"], 2, "", "usage: tr_peer"),
            (["--lib", "/nonexistent/libTransport.so"], 1, "", "tr_peer: /nonexistent/libTransport.so: "),
            (["--lib", "/nonexistent/libTransport.so", "demo"], 1, "", "tr_peer: /nonexistent/libTransport.so: "),
        ]
        for args, want_code, want_out, want_err in cases:
            with self.subTest(args=args):
                code, out, err = run([TR_PEER] + args, stdin=b"")
                self.assertEqual(code, want_code, err)
                self.assertIn(want_out, out)
                self.assertIn(want_err, err)
                if want_out == "":
                    self.assertNotIn("usage", out)
                if want_err == "":
                    self.assertEqual(err, "")

    def test_commands(self):
        with tempfile.TemporaryDirectory() as d:
            self.check_commands(d)

    def check_commands(self, d):
        cases = [
            # (options, command line, first answer line, exit code, text on stderr)
            (["--plain"], "level 2", "0", 0, ""),
            (["--plain"], "level\t9", "1", 1, "level: TRSetLogLevel answered 1: the level must be 0 to 3"),
            (["--plain"], "level abc", "ERROR level: N must be a number (0 to 3), got \"abc\"", 1,
             "tr_peer: level: N must be a number (0 to 3), got \"abc\""),
            (["--plain"], "level -1", "ERROR level: N must be a number", 1, "level: N must be a number"),
            (["--plain"], "level", 'ERROR level: expected "level N"', 1, 'level: expected "level N"'),
            (["--plain"], "create x 1", "ERROR create: PORT must be a number from 0 to 65535, got \"x\"", 1,
             "PORT must be a number from 0 to 65535"),
            (["--plain"], "create 65536 1", "ERROR create: PORT must be", 1, "PORT must be"),
            (["--plain"], "create 0 10", "ERROR create: LEVEL must be a number from -1 to 9, got \"10\"", 1,
             "LEVEL must be a number from -1 to 9"),
            (["--plain"], "create 0 fast", "ERROR create: LEVEL must be", 1, "LEVEL must be"),
            (["--plain"], "wait soon", "ERROR wait: MILLISECONDS must be a number", 1, "MILLISECONDS must be"),
            (["--plain"], "wait 1.5", "ERROR wait: MILLISECONDS must be a number", 1, "MILLISECONDS must be"),
            (["--plain"], "drain x 10", "ERROR drain: N must be a number", 1, "N must be a number"),
            (["--plain"], "check 1 127.0.0.1 x", "ERROR check: TIMEOUT must be a number", 1, "TIMEOUT must be"),
            (["--plain"], "check http 127.0.0.1 100", "ERROR check: PORT must be a number", 1, "PORT must be"),
            (["--plain"], "check 1 127.0.0.1 100", "1 ", 1, "check: no transport (create one first)"),
            (["--plain"], "send x 127.0.0.1 ;a", "ERROR send: PORT must be a number", 1, "PORT must be"),
            (["--plain"], "sendnw 1 127.0.0.1", 'ERROR sendnw: expected "sendnw PORT HOST TEXT"', 1, "expected"),
            (["--plain"], "get", "NONE", 0, ""),
            (["--plain"], "get extra", 'ERROR get: expected "get"', 1, 'get: expected "get"'),
            (["--plain"], "send 1 127.0.0.1 ", "2147483647", 1,
             "send: the send answered 2147483647: no transport (create one first)"),
            (["--plain"], "temp " + d, "ok", 0, ""),
            (["--plain"], "temp /nonexistent", "ERROR temp: TRSetTempPath refused \"/nonexistent\": not a directory",
             1, "tr_peer: temp: TRSetTempPath refused \"/nonexistent\": not a directory"),
            (["--plain"], "log transport.log", "1", 1,
             "a bare file name is refused: give a path such as ./transport.log"),
            (["--plain"], "log /proc/no/such/transport.log", "1", 1, "can be neither found nor created"),
            (["--plain"], "log " + d, "0", 1, "TRSetLogPath answered 0, but the log"),
            (["--plain"], "frobnicate 1 2", 'ERROR unknown command "frobnicate"', 1,
             'tr_peer: unknown command "frobnicate"'),
            (["--labels"], "level 3", "TRSetLogLevel: 0", 0, ""),
            (["--labels"], "level 4", "TRSetLogLevel: 1", 1, "TRSetLogLevel answered 1"),
            (["--labels"], "get", "no record", 0, ""),
            (["--labels"], "send 1 127.0.0.1 ", "message id: 2147483647", 1, "no transport"),
            (["--labels"], "temp /nonexistent", "ERROR temp: TRSetTempPath refused", 1, "not a directory"),
        ]
        for options, line, answer, want_code, want_err in cases:
            with self.subTest(line=line, options=options):
                code, out, err = run([TR_PEER] + options, stdin=(line + "\nquit\n").encode())
                self.assertEqual(code, want_code, err)
                self.assertTrue(out.splitlines()[0].startswith(answer), out)
                self.assertEqual(len(out.splitlines()), 1, out)  # one answer per command
                self.assertIn(want_err, err)
                if want_err == "":
                    self.assertEqual(err, "")

    def test_a_failure_ends_nothing_but_sets_the_status(self):
        for last in ("quit", "exit", ""):
            with self.subTest(last=last):
                code, out, err = run([TR_PEER, "--plain"], stdin=("level x\nlevel 2\n" + last + "\n").encode())
                self.assertEqual(code, 1, err)
                self.assertEqual(out.splitlines()[1:], ["0"], out)

    def test_a_received_file_that_cannot_be_written(self):
        for fetch in ("wait 10000", "drain 1 10000"):
            for with_log in (False, True):
                with self.subTest(fetch=fetch, with_log=with_log), tempfile.TemporaryDirectory() as d:
                    received = os.path.join(d, "received")
                    os.makedirs(os.path.join(received, "a.txt"))  # a folder in the file's way
                    with open(os.path.join(d, "a.txt"), "w") as f:
                        f.write("attached\n")
                    port = free_port()
                    log = os.path.join(d, "transport.log")
                    lines = ["log " + log] if with_log else []
                    lines += ["temp " + received, "create %d 1" % port,
                              "send %d 127.0.0.1 %s|;with a file" % (port, os.path.join(d, "a.txt")), fetch, "quit"]
                    code, out, err = run([TR_PEER, "--plain"], stdin=("\n".join(lines) + "\n").encode())
                    self.assertEqual(code, 1, out + err)
                    self.assertIn(";with a file;|" if fetch.startswith("wait") else "GOT 1,with a ", out)
                    self.assertIn("came without file 1 of 1: it could not be written", err)
                    self.assertIn("see the log " + log if with_log else "no log is open", err)

    def test_blank_keeps_the_rest_of_the_line(self):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "with blank.log")
            code, out, err = run([TR_PEER, "--labels"], stdin=("log " + log + "\nquit\n").encode())
            self.assertEqual((code, out), (0, "TRSetLogPath: 0\n"), err)
            self.assertTrue(os.path.exists(log))


if __name__ == "__main__":
    TR_CODEC, TR_PEER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
