#!/usr/bin/env python3
"""The DNS server of the tests: answers A, AAAA, PTR, MX and SRV from a table, over UDP and TCP.

usage: dns_server.py --table FILE [--address 10.9.0.53] [--port 53] [--log FILE]

Run it inside the network namespace of the test that uses it, and name its address in that
test's own resolv.conf (private mount namespace). It prints "READY <port>" on stdout once both
sockets listen (port 0 picks a free one, the same for UDP and TCP), and stops on SIGTERM/SIGINT.

Table file, one record a line, answers in table order, names case-insensitive, "#" comments:
    NAME  TYPE  DATA...          [delay=MS] [ttl=S]
    mail.test      MX    10 mx1.test
    mx1.test       A     10.9.0.25
    mx1.test       AAAA  fd00::25
    10.9.0.25      PTR   mx1.test           (an address NAME means its reverse name)
    _smtp._tcp.test SRV  0 5 25 mx1.test    (priority weight port target)
    slow.test      A     10.9.0.7  delay=1500  (the answer leaves 1500 ms after the query)
    gone.test      NXDOMAIN                 (also SERVFAIL, REFUSED; DROP never answers)
A name that is not in the table gives NXDOMAIN; a listed name without the asked type gives an
empty NOERROR answer. An answer waits for the largest delay among its records. UDP answers over
512 bytes are cut and flagged TC, so that resolvers repeat the query over TCP.
--log appends "proto qname qtype" per query (flushed), for tests that check who asked what.
"""
import argparse
import ipaddress
import signal
import socket
import struct
import sys
import threading
import time

TYPES = {"A": 1, "NS": 2, "CNAME": 5, "PTR": 12, "MX": 15, "TXT": 16, "AAAA": 28, "SRV": 33}
TYPE_NAMES = {v: k for k, v in TYPES.items()}
RCODES = {"NXDOMAIN": 3, "SERVFAIL": 2, "REFUSED": 5}


def norm(name):
    return name.rstrip(".").lower()


def encode_name(name):
    out = b""
    for label in norm(name).split("."):
        if label:
            raw = label.encode("ascii")
            out += bytes([len(raw)]) + raw
    return out + b"\0"


def rdata_of(rtype, fields):
    if rtype == "A":
        return socket.inet_pton(socket.AF_INET, fields[0])
    if rtype == "AAAA":
        return socket.inet_pton(socket.AF_INET6, fields[0])
    if rtype in ("PTR", "CNAME", "NS"):
        return encode_name(fields[0])
    if rtype == "MX":
        return struct.pack("!H", int(fields[0])) + encode_name(fields[1])
    if rtype == "SRV":
        return struct.pack("!HHH", int(fields[0]), int(fields[1]), int(fields[2])) + encode_name(fields[3])
    if rtype == "TXT":
        raw = " ".join(fields).encode("utf-8")
        return b"".join(bytes([len(raw[i:i + 255])]) + raw[i:i + 255] for i in range(0, len(raw), 255)) or b"\0"
    raise ValueError("unknown type " + rtype)


def owner_of(name):
    try:
        return norm(ipaddress.ip_address(name).reverse_pointer)
    except ValueError:
        return norm(name)


def load_table(path):
    """Returns {owner: [(type code or rcode word, rdata, ttl, delay seconds)]} in table order."""
    table = {}
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            words = line.split("#", 1)[0].split()
            if not words:
                continue
            opts = {w.split("=", 1)[0]: w.split("=", 1)[1] for w in words if "=" in w}
            words = [w for w in words if "=" not in w]
            if len(words) < 2:
                sys.exit("dns_server: line %d: NAME TYPE DATA expected" % number)
            owner, kind, fields = owner_of(words[0]), words[1].upper(), words[2:]
            delay = int(opts.get("delay", "0")) / 1000.0
            ttl = int(opts.get("ttl", "60"))
            if kind in RCODES or kind == "DROP":
                entry = (kind, b"", ttl, delay)
            else:
                try:
                    entry = (TYPES[kind], rdata_of(kind, fields), ttl, delay)
                except (KeyError, ValueError, IndexError, OSError) as e:
                    sys.exit("dns_server: line %d: %s" % (number, e))
            table.setdefault(owner, []).append(entry)
    return table


def parse_question(msg):
    """Returns (id, flags, qname, qtype, qclass, end of question) or None."""
    if len(msg) < 12:
        return None
    qid, flags, qdcount = struct.unpack("!HHH", msg[:6])
    if qdcount != 1 or flags & 0x8000:
        return None
    labels, pos = [], 12
    while True:
        if pos >= len(msg):
            return None
        n = msg[pos]
        pos += 1
        if n == 0:
            break
        if n > 63 or pos + n > len(msg):
            return None
        labels.append(msg[pos:pos + n].decode("ascii", "replace"))
        pos += n
    if pos + 4 > len(msg):
        return None
    qtype, qclass = struct.unpack("!HH", msg[pos:pos + 4])
    return qid, flags, ".".join(labels).lower(), qtype, qclass, pos + 4


class Server:
    def __init__(self, table, log):
        self.table = table
        self.log = log
        self.log_lock = threading.Lock()

    def answer(self, msg, proto, limit):
        """Returns (delay seconds, reply bytes) or None for no reply."""
        q = parse_question(msg)
        if q is None:
            return None
        qid, flags, qname, qtype, _qclass, qend = q
        if self.log:
            with self.log_lock:
                self.log.write("%s %s %s\n" % (proto, qname, TYPE_NAMES.get(qtype, str(qtype))))
                self.log.flush()
        entries = self.table.get(qname)
        rcode, answers, delay = 0, [], 0.0
        if entries is None:
            rcode = RCODES["NXDOMAIN"]
        else:
            for kind, rdata, ttl, d in entries:
                if kind == "DROP":
                    return None
                if kind in RCODES:
                    rcode, delay = RCODES[kind], max(delay, d)
                    break
                if kind == qtype or qtype == 255:
                    answers.append(b"\xc0\x0c" + struct.pack("!HHIH", kind, 1, ttl, len(rdata)) + rdata)
                    delay = max(delay, d)
        question = msg[12:qend]
        rd = flags & 0x0100
        tc = 0
        body = b""
        count = 0
        for a in answers:
            if limit and 12 + len(question) + len(body) + len(a) > limit:
                tc = 0x0200
                break
            body += a
            count += 1
        head = struct.pack("!HHHHHH", qid, 0x8000 | 0x0400 | rd | 0x0080 | tc | rcode, 1, count, 0, 0)
        return delay, head + question + body

    def serve_udp(self, sock):
        while True:
            try:
                msg, peer = sock.recvfrom(4096)
            except OSError:
                return
            result = self.answer(msg, "udp", 512)
            if result is None:
                continue
            if result[0] > 0:  # a delayed answer must not hold up the others
                threading.Thread(target=self.reply_udp, args=(sock, result, peer), daemon=True).start()
            else:
                self.reply_udp(sock, result, peer)

    @staticmethod
    def reply_udp(sock, result, peer):
        time.sleep(result[0])
        try:
            sock.sendto(result[1], peer)
        except OSError:
            pass

    def serve_tcp(self, sock):
        while True:
            try:
                conn, _ = sock.accept()
            except OSError:
                return
            threading.Thread(target=self.reply_tcp, args=(conn,), daemon=True).start()

    def reply_tcp(self, conn):
        with conn:
            conn.settimeout(10)
            try:
                while True:
                    head = self.read_exact(conn, 2)
                    if head is None:
                        return
                    msg = self.read_exact(conn, struct.unpack("!H", head)[0])
                    if msg is None:
                        return
                    result = self.answer(msg, "tcp", 0)
                    if result is None:
                        continue
                    time.sleep(result[0])
                    conn.sendall(struct.pack("!H", len(result[1])) + result[1])
            except OSError:
                return

    @staticmethod
    def read_exact(conn, n):
        data = b""
        while len(data) < n:
            chunk = conn.recv(n - len(data))
            if not chunk:
                return None
            data += chunk
        return data


def main():
    parser = argparse.ArgumentParser(description="table-driven DNS server for the tests")
    parser.add_argument("--table", required=True)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=53)
    parser.add_argument("--log")
    args = parser.parse_args()

    family = socket.AF_INET6 if ":" in args.address else socket.AF_INET
    udp = socket.socket(family, socket.SOCK_DGRAM)
    udp.bind((args.address, args.port))
    port = udp.getsockname()[1]
    tcp = socket.socket(family, socket.SOCK_STREAM)
    tcp.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    tcp.bind((args.address, port))
    tcp.listen(64)

    log = open(args.log, "a", encoding="utf-8") if args.log else None
    server = Server(load_table(args.table), log)
    for target, sock in ((server.serve_udp, udp), (server.serve_tcp, tcp)):
        threading.Thread(target=target, args=(sock,), daemon=True).start()

    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    signal.signal(signal.SIGINT, lambda *_: stop.set())
    print("READY %d" % port, flush=True)
    stop.wait()


if __name__ == "__main__":
    main()
