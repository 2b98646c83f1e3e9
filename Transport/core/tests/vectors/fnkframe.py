#!/usr/bin/python3
"""An independent encoder and decoder of transport frames (standard library only).

A frame is a 20-byte header (10-byte tag, payload length as 10 decimal
digits, every byte XOR 0x5A) followed by one gzip member whose inflated text is:

    YYYYMMDDTHHMMSS\\n <body length>\\n <body>\\n <file count>\\n
    per file: "<name, & and " escaped with &>"\\n <size>\\n
    then the file contents back to back.

File names travel as Windows-1251 bytes.

    fnkframe.py encode OUT.frame [--level N] [--tag TAG] [--time T] [--body TEXT] [FILE ...]
    fnkframe.py decode IN.frame [--files DIR]
"""
import argparse
import json
import os
import struct
import sys
import zlib

HEADER_MASK = 0x5A
MESSAGE_TAG = b"FNKTR3XXXX"
TECH_TAG = b"FNKTR3XXXT"
HEADER_SIZE = 20


class FrameError(ValueError):
    pass


def mask(data):
    return bytes(b ^ HEADER_MASK for b in data)


def encode_header(tag, length):
    if len(tag) != 10 or not 0 <= length <= 0xFFFFFFFF:
        raise FrameError("bad tag or length")
    return mask(tag + b"%010d" % length)


def decode_header(header):
    plain = mask(header[:HEADER_SIZE])
    digits = plain[10:]
    if len(plain) != HEADER_SIZE or not all(0x30 <= b <= 0x39 for b in digits):
        raise FrameError("bad header %r" % plain)
    return plain[:10], int(digits)


def gzip_header(level):
    xfl = 2 if level == 9 else 4 if level == 1 else 0
    return bytes([0x1F, 0x8B, 8, 0, 0, 0, 0, 0, xfl, 0xFF])


def gzip_member(text, level):
    comp = zlib.compressobj(level, zlib.DEFLATED, -15, 8, zlib.Z_DEFAULT_STRATEGY)
    raw = comp.compress(text) + comp.flush()
    trailer = struct.pack("<II", zlib.crc32(text) & 0xFFFFFFFF, len(text) & 0xFFFFFFFF)
    return gzip_header(level) + raw + trailer


def gunzip(data):
    """Inflates every member of a gzip stream; checks CRC-32 and ISIZE."""
    out = []
    pos = 0
    while pos < len(data):
        if data[pos:].strip(b"\0") == b"" and out:
            break
        if data[pos:pos + 3] != b"\x1f\x8b\x08":
            raise FrameError("not a gzip member")
        flags = data[pos + 3]
        at = pos + 10
        if flags & 4:
            (xlen,) = struct.unpack("<H", data[at:at + 2])
            at += 2 + xlen
        for bit in (8, 16):
            if flags & bit:
                at = data.index(b"\0", at) + 1
        if flags & 2:
            at += 2
        d = zlib.decompressobj(-15)
        text = d.decompress(data[at:])
        if not d.eof:
            raise FrameError("truncated gzip member")
        rest = d.unused_data
        if len(rest) < 8:
            raise FrameError("missing gzip trailer")
        crc, size = struct.unpack("<II", rest[:8])
        if crc != zlib.crc32(text) & 0xFFFFFFFF or size != len(text) & 0xFFFFFFFF:
            raise FrameError("gzip CRC or length mismatch")
        out.append(text)
        pos = len(data) - len(rest) + 8
    return b"".join(out)


def quote_name(name):
    return b'"' + name.replace(b"&", b"&&").replace(b'"', b'&"') + b'"'


def encode_payload(time_text, body, files):
    """files: list of (name as Windows-1251 bytes, contents bytes)."""
    if isinstance(time_text, str):
        time_text = time_text.encode("ascii")
    parts = [time_text, b"\n", b"%d\n" % len(body), body, b"\n", b"%d\n" % len(files)]
    for name, data in files:
        if b"\n" in name:
            raise FrameError("a name cannot hold a line feed")
        parts += [quote_name(name), b"\n", b"%d\n" % len(data)]
    parts += [data for _, data in files]
    return b"".join(parts)


def encode_frame(payload_text, level=1, tag=MESSAGE_TAG):
    member = gzip_member(payload_text, level)
    return encode_header(tag, len(member)) + member


def decode_frame(frame):
    """Returns (tag, inflated payload text, the 10 gzip header bytes)."""
    tag, length = decode_header(frame[:HEADER_SIZE])
    member = frame[HEADER_SIZE:HEADER_SIZE + length]
    if len(member) != length:
        raise FrameError("frame shorter than its header says")
    return tag, gunzip(member), member[:10]


def _line(text, pos):
    end = text.index(b"\n", pos)
    return text[pos:end], end + 1


def _unquote(line):
    line = line.lstrip(b" \t\r\v\f")
    if not line.startswith(b'"'):
        return line.split()[0] if line.split() else b""
    name = bytearray()
    i = 1
    while i < len(line) and line[i:i + 1] != b'"':
        if line[i:i + 1] == b"&" and i + 1 < len(line):
            i += 1
        name += line[i:i + 1]
        i += 1
    return bytes(name)


def parse_payload(text):
    """Returns dict(time=str, body=bytes, files=[(name bytes, contents bytes)])."""
    time_line, pos = _line(text, 0)
    size_line, pos = _line(text, pos)
    body_len = int(size_line)
    body = text[pos:pos + body_len]
    if len(body) != body_len or text[pos + body_len:pos + body_len + 1] != b"\n":
        raise FrameError("short body")
    pos += body_len + 1
    count_line, pos = _line(text, pos)
    entries = []
    for _ in range(int(count_line)):
        name_line, pos = _line(text, pos)
        size_line, pos = _line(text, pos)
        entries.append((_unquote(name_line), int(size_line)))
    files = []
    for name, size in entries:
        data = text[pos:pos + size]
        if len(data) != size:
            raise FrameError("short file contents")
        files.append((name, data))
        pos += size
    return {"time": time_line.decode("ascii"), "body": body, "files": files}


def _main(argv):
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = ap.add_subparsers(dest="command", required=True)
    enc = sub.add_parser("encode")
    enc.add_argument("frame")
    enc.add_argument("--level", type=int, default=1)
    enc.add_argument("--tag", default=MESSAGE_TAG.decode())
    enc.add_argument("--time", default="20221208T124813")
    enc.add_argument("--body", default="")
    enc.add_argument("files", nargs="*")
    dec = sub.add_parser("decode")
    dec.add_argument("frame")
    dec.add_argument("--files", help="write the attached files into this folder")
    args = ap.parse_args(argv)
    if args.command == "encode":
        files = []
        for path in args.files:
            with open(path, "rb") as f:
                files.append((os.path.basename(path).encode("cp1251"), f.read()))
        payload = encode_payload(args.time, os.fsencode(args.body), files)
        with open(args.frame, "wb") as f:
            f.write(encode_frame(payload, args.level, args.tag.encode("ascii")))
        return 0
    with open(args.frame, "rb") as f:
        tag, text, gz = decode_frame(f.read())
    msg = parse_payload(text)
    if args.files:
        for name, data in msg["files"]:
            base = name.decode("cp1251").replace("\\", "/").rsplit("/", 1)[-1]
            if base in ("", ".", ".."):
                continue
            with open(os.path.join(args.files, base), "wb") as f:
                f.write(data)
    json.dump({"tag": tag.decode("latin-1"), "gzip_header": gz.hex(), "time": msg["time"],
               "body": msg["body"].decode("latin-1"),
               "files": [[n.decode("cp1251", "replace"), len(d)] for n, d in msg["files"]]},
              sys.stdout, ensure_ascii=False)
    sys.stdout.write("\n")
    return 0


if __name__ == "__main__":
    try:
        sys.exit(_main(sys.argv[1:]))
    except (FrameError, OSError, ValueError) as e:
        sys.stderr.write("fnkframe: %s\n" % e)
        sys.exit(1)
