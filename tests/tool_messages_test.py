#!/usr/bin/env python3
"""Exit codes and messages of tr_codec and tr_peer, one table per tool.

usage: tool_messages_test.py TR_CODEC TR_PEER
"""
import os
import subprocess
import sys
import tempfile
import unittest

TR_CODEC = TR_PEER = None


def run(args, stdin=None, cwd=None):
    proc = subprocess.run(args, input=stdin, capture_output=True, cwd=cwd, timeout=60)
    return proc.returncode, proc.stdout.decode("utf-8", "replace"), proc.stderr.decode("utf-8", "replace")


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
        ]
        for name, args, want_code, want_err, want_out in cases:
            with self.subTest(name):
                code, out, err = run([TR_CODEC] + args, cwd=self.d)
                self.assertEqual(code, want_code, err)
                self.assertIn(want_err, err)
                self.assertIn(want_out, out)

    def test_bad_header_is_escaped(self):
        proc = subprocess.run([TR_CODEC, "decode", "bad.bin"], capture_output=True, cwd=self.d)
        self.assertEqual(proc.returncode, 1)
        self.assertTrue(all(0x20 <= b < 0x7F or b == 0x0A for b in proc.stderr), proc.stderr)


class TrPeer(unittest.TestCase):
    def test_options(self):
        for args in (["--help"], ["-h"], ["--bogus"], ["demo", "extra"], ["nonsense"]):
            with self.subTest(args=args):
                code, out, err = run([TR_PEER] + args, stdin=b"")
                self.assertEqual(code, 2)
                self.assertIn("usage: tr_peer", err)
                self.assertEqual(out, "")

    def test_commands(self):
        cases = [
            # (options, command line, answer)
            (["--plain"], "level 2", "0"),
            (["--plain"], "level\t9", "1"),
            (["--plain"], "get", "NONE"),
            (["--plain"], "send 1 127.0.0.1 ", "2147483647"),
            (["--labels"], "level 3", "TRSetLogLevel: 0"),
            (["--labels"], "level 4", "TRSetLogLevel: 1"),
            (["--labels"], "get", "no record"),
            (["--labels"], "send 1 127.0.0.1 ", "message id: 2147483647"),
            (["--labels"], "temp /nonexistent", "TRSetTempPath: ok"),
            (["--plain"], "frobnicate 1 2", 'ERROR unknown command "frobnicate"'),
        ]
        for options, line, answer in cases:
            with self.subTest(line=line, options=options):
                code, out, err = run([TR_PEER] + options, stdin=(line + "\nquit\n").encode())
                self.assertEqual(code, 0, err)
                self.assertTrue(out.splitlines()[0].startswith(answer), out)

    def test_blank_keeps_the_rest_of_the_line(self):
        with tempfile.TemporaryDirectory() as d:
            log = os.path.join(d, "with blank.log")
            code, out, err = run([TR_PEER, "--labels"], stdin=("log " + log + "\nquit\n").encode())
            self.assertEqual((code, out), (0, "TRSetLogPath: 0\n"), err)
            self.assertTrue(os.path.exists(log))


if __name__ == "__main__":
    TR_CODEC, TR_PEER = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
