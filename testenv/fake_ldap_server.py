#!/usr/bin/env python3
"""A small LDAP server of the tests that misbehaves on purpose (loopback only).

It answers just enough of LDAPv3 for the directory library: simple binds,
StartTLS, the root object, the schema search and one users search, with the
simple paged results control. Behaviours:

  --mode normal         N users (--entries), paged as asked
  --mode repeat-cookie  every page holds one user and the same cookie, forever
  --mode empty-pages    every page holds no user and a fresh cookie, forever
  --mode trickle        one user every --interval seconds, never done
  --mode huge           one user whose description has --huge-bytes bytes
  --mode half-entry     the first half of a user's entry, then nothing
  --mode silent         accepts connections and reads them, never answers
  --mode forest         --domains crossRefs: the forest root fake.test and
                        d1.fake.test ... as its children (no trusts)
  --mode chain          --domains crossRefs, each the trustParent of the next
  --mode endless-crossrefs  crossRefs without end, never a result
  --mode containers     the structure scan's container search gets --entries
                        containers, each named by --name-bytes letters; its
                        other searches find nothing
  --mode endless-containers  the same without end
  --mode close-after-entry  every search but the root object's and the
                        schema's gets one entry, a child of a parent named by
                        --name-bytes letters (no parentGUID), then the
                        connection is closed
  --stall-tls           the ldaps port accepts and never answers the handshake
  --address A           listens on that loopback address (default 127.0.0.1; also
                        the certificate's address)

Every bind is logged to --log as "bind tls=yes|no dn=<dn> password=<hex>",
so a test can tell whether a password crossed a connection in clear.

On start it writes one line to standard output:
  READY port=<ldap port> ldaps=<ldaps port> ca=<certificate file>
and serves until it is killed (testenv/test_server.hpp sends SIGTERM).
"""
import argparse
import os
import socket
import ssl
import subprocess
import threading
import time

NAMING = "DC=fake,DC=test"
SCHEMA = "CN=Schema,CN=Configuration," + NAMING
PAGED_OID = b"1.2.840.113556.1.4.319"
STARTTLS_OID = b"1.3.6.1.4.1.1466.20037"

# attribute -> (attributeSyntax, oMSyntax) for the schema search
SYNTAX = {
    "cn": ("2.5.5.12", 64), "description": ("2.5.5.12", 64), "displayname": ("2.5.5.12", 64),
    "useraccountcontrol": ("2.5.5.9", 2), "distinguishedname": ("2.5.5.1", 127),
    "whenchanged": ("2.5.5.11", 24), "objectsid": ("2.5.5.17", 4), "parentguid": ("2.5.5.10", 4),
    "objectguid": ("2.5.5.10", 4), "dnshostname": ("2.5.5.12", 64), "name": ("2.5.5.12", 64),
    "managedby": ("2.5.5.1", 127), "dnsroot": ("2.5.5.12", 64), "ncname": ("2.5.5.1", 127),
    "netbiosname": ("2.5.5.12", 64), "systemflags": ("2.5.5.9", 2), "trustparent": ("2.5.5.1", 127),
    "trustpartner": ("2.5.5.12", 64), "flatname": ("2.5.5.12", 64), "trusttype": ("2.5.5.9", 2),
    "trustattributes": ("2.5.5.9", 2),
}
PARTITIONS = "CN=Partitions,CN=Configuration," + NAMING


# --- BER -------------------------------------------------------------------

def ber_len(n):
    if n < 0x80:
        return bytes([n])
    b = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(b)]) + b


def tlv(tag, body):
    return bytes([tag]) + ber_len(len(body)) + body


def ber_int(tag, n):
    b = n.to_bytes(max(1, (n.bit_length() + 8) // 8), "big", signed=True)
    return tlv(tag, b)


def octets(value, tag=0x04):
    return tlv(tag, value if isinstance(value, bytes) else value.encode())


def seq(*parts, tag=0x30):
    return tlv(tag, b"".join(parts))


def parse(data, at=0):
    """One TLV at data[at]: (tag, body, next)."""
    tag = data[at]
    n = data[at + 1]
    at += 2
    if n & 0x80:
        k = n & 0x7F
        n = int.from_bytes(data[at:at + k], "big")
        at += k
    return tag, data[at:at + n], at + n


def children(body):
    out, at = [], 0
    while at < len(body):
        tag, value, at = parse(body, at)
        out.append((tag, value))
    return out


def read_message(conn):
    """One LDAPMessage from the socket, or None at its end."""
    head = b""
    while len(head) < 2:
        chunk = conn.recv(2 - len(head))
        if not chunk:
            return None
        head += chunk
    extra = head[1] & 0x7F if head[1] & 0x80 else 0
    rest = b""
    while len(rest) < extra:
        chunk = conn.recv(extra - len(rest))
        if not chunk:
            return None
        rest += chunk
    length = int.from_bytes(rest, "big") if extra else head[1]
    body = b""
    while len(body) < length:
        chunk = conn.recv(min(65536, length - len(body)))
        if not chunk:
            return None
        body += chunk
    return body


def result(tag, msgid, code=0, controls=b"", name=b""):
    op = tlv(tag, ber_int(0x0A, code) + octets(name) + octets(b""))
    return seq(ber_int(0x02, msgid), op, controls)


def entry(msgid, dn, attrs):
    parts = [seq(octets(k), tlv(0x31, b"".join(octets(v) for v in vals))) for k, vals in attrs]
    return seq(ber_int(0x02, msgid), seq(octets(dn), seq(*parts), tag=0x64))


def paged_control(cookie):
    value = seq(ber_int(0x02, 0), octets(cookie))
    return tlv(0xA0, seq(octets(PAGED_OID), octets(value)))


# --- the server ------------------------------------------------------------

class Server:
    def __init__(self, args, context):
        self.args = args
        self.context = context
        self.log_lock = threading.Lock()

    def log(self, line):
        if not self.args.log:
            return
        with self.log_lock, open(self.args.log, "a") as f:
            f.write(line + "\n")

    def user(self, n, description=b"a user"):
        dn = "CN=user%d,OU=Staff,%s" % (n, NAMING)
        return dn, [("cn", [b"user%d" % n]), ("description", [description]),
                    ("distinguishedName", [dn.encode()]), ("userAccountControl", [b"512"]),
                    ("whenChanged", [b"20230101000000.0Z"]),
                    ("objectGUID", [bytes(range(16))]),
                    ("parentGUID", [bytes(range(16, 32))])]

    def crossref(self, n, parent):
        """crossRef n: 0 is the forest root fake.test, n > 0 is dn.fake.test."""
        dns = "fake.test" if n == 0 else "d%d.fake.test" % n
        dn = "CN=%s,%s" % ("FAKE" if n == 0 else "D%d" % n, PARTITIONS)
        attrs = [("dnsRoot", [dns.encode()]),
                 ("nCName", [",".join("DC=" + label for label in dns.split(".")).encode()]),
                 ("nETBIOSName", [(dns.split(".")[0].upper()).encode()]), ("systemFlags", [b"3"])]
        if parent is not None:
            attrs.append(("trustParent", [("CN=%s,%s" % ("FAKE" if parent == 0 else "D%d" % parent,
                                                         PARTITIONS)).encode()]))
        return dn, attrs

    def domains(self, conn, msgid, base):
        """The partitions and trusts searches of the forest modes."""
        mode, send = self.args.mode, conn.sendall
        if base == PARTITIONS:
            n = 0
            while mode == "endless-crossrefs" or n < self.args.domains:
                parent = None if n == 0 else (n - 1 if mode == "chain" else 0)
                dn, attrs = self.crossref(n, parent)
                send(entry(msgid, dn, attrs))
                n += 1
        send(result(0x65, msgid))

    def containers(self, conn, msgid, op):
        """The structure scan's searches: containers, maybe without end."""
        send = conn.sendall
        if b"container" in op:
            n = 0
            while self.args.mode == "endless-containers" or n < self.args.entries:
                name = b"%d" % n + b"c" * self.args.name_bytes
                dn = b"CN=" + name + b"," + NAMING.encode()
                send(entry(msgid, dn, [("distinguishedName", [dn]), ("name", [name]),
                                       ("objectGUID", [n.to_bytes(16, "big")]),
                                       ("parentGUID", [bytes(16)])]))
                n += 1
        send(result(0x65, msgid))

    def search(self, conn, msgid, op, controls):
        fields = children(op)
        base = fields[0][1].decode()
        page_size, cookie = 0, b""
        for _, control in controls:
            parts = children(control)
            if parts and parts[0][1] == PAGED_OID:
                inner = children(children(parts[-1][1])[0][1])
                page_size = int.from_bytes(inner[0][1], "big")
                cookie = inner[1][1]
        send = conn.sendall
        if base == "":
            send(entry(msgid, "", [("defaultNamingContext", [NAMING.encode()]),
                                   ("schemaNamingContext", [SCHEMA.encode()])]))
            send(result(0x65, msgid))
            return
        if base == SCHEMA:
            for name, (syntax, om) in SYNTAX.items():
                send(entry(msgid, "CN=%s,%s" % (name, SCHEMA),
                           [("lDAPDisplayName", [name.encode()]), ("attributeSyntax", [syntax.encode()]),
                            ("oMSyntax", [str(om).encode()])]))
            send(result(0x65, msgid))
            return
        mode = self.args.mode
        if mode in ("forest", "chain", "endless-crossrefs"):
            self.domains(conn, msgid, base)
            return
        if mode in ("containers", "endless-containers"):
            self.containers(conn, msgid, op)
            return
        if mode == "close-after-entry":
            parent = "CN=%s,%s" % ("p" * self.args.name_bytes, NAMING)
            dn = "CN=child," + parent
            send(entry(msgid, dn, [("distinguishedName", [dn.encode()]), ("name", [b"child"]),
                                   ("cn", [b"child"]), ("objectGUID", [bytes(range(16))])]))
            conn.shutdown(socket.SHUT_RDWR)
            raise OSError("closed after one entry")
        if mode == "repeat-cookie":
            n = int(cookie or b"0")
            dn, attrs = self.user(n)
            send(entry(msgid, dn, attrs))
            send(result(0x65, msgid, controls=paged_control(b"1")))
            return
        if mode == "empty-pages":
            send(result(0x65, msgid, controls=paged_control(b"%d" % (int(cookie or b"0") + 1))))
            return
        if mode == "trickle":
            n = 0
            while True:
                dn, attrs = self.user(n)
                send(entry(msgid, dn, attrs))
                n += 1
                time.sleep(self.args.interval)
        if mode == "half-entry":
            dn, attrs = self.user(0)
            message = entry(msgid, dn, attrs)
            send(message[:len(message) // 2])
            while conn.recv(65536):
                pass
            return
        if mode == "huge":
            dn, attrs = self.user(0, b"d" * self.args.huge_bytes)
            send(entry(msgid, dn, attrs))
            send(result(0x65, msgid, controls=paged_control(b"") if page_size else b""))
            return
        start = int(cookie or b"0")
        end = min(self.args.entries, start + page_size) if page_size else self.args.entries
        for n in range(start, end):
            dn, attrs = self.user(n)
            send(entry(msgid, dn, attrs))
        more = b"%d" % end if page_size and end < self.args.entries else b""
        send(result(0x65, msgid, controls=paged_control(more) if page_size else b""))

    def serve(self, conn, tls):
        while True:
            body = read_message(conn)
            if body is None:
                return
            items = children(body)
            msgid = int.from_bytes(items[0][1], "big")
            tag, op = items[1]
            controls = children(items[2][1]) if len(items) > 2 and items[2][0] == 0xA0 else []
            if tag == 0x60:  # bind
                fields = children(op)
                dn = fields[1][1].decode(errors="replace")
                password = fields[2][1] if fields[2][0] == 0x80 else b""
                self.log("bind tls=%s dn=%s password=%s" % ("yes" if tls else "no", dn, password.hex()))
                conn.sendall(result(0x61, msgid))
            elif tag == 0x63:
                self.search(conn, msgid, op, controls)
            elif tag == 0x77 and children(op)[0][1] == STARTTLS_OID:
                conn.sendall(seq(ber_int(0x02, msgid),
                                 tlv(0x78, ber_int(0x0A, 0) + octets(b"") + octets(b""))))
                conn = self.context.wrap_socket(conn, server_side=True)
                tls = True
            elif tag == 0x42:  # unbind
                return
            # abandon and anything else: no answer

    def handle(self, conn, ldaps):
        try:
            if self.args.mode == "silent":
                while conn.recv(65536):
                    pass
                return
            if ldaps:
                if self.args.stall_tls:
                    while conn.recv(65536):
                        pass
                    return
                conn = self.context.wrap_socket(conn, server_side=True)
            self.serve(conn, ldaps)
        except (OSError, ssl.SSLError, IndexError, ValueError):
            pass
        finally:
            conn.close()

    def accept(self, listener, ldaps):
        while True:
            conn, _ = listener.accept()
            threading.Thread(target=self.handle, args=(conn, ldaps), daemon=True).start()


def make_certificate(folder, address):
    key, cert = os.path.join(folder, "key.pem"), os.path.join(folder, "cert.pem")
    if not os.path.exists(cert):
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                        "-out", cert, "-days", "2", "-subj", "/CN=" + address,
                        "-addext", "subjectAltName=IP:" + address,
                        "-addext", "basicConstraints=critical,CA:TRUE"],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return key, cert


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--mode", default="normal",
                   choices=["normal", "repeat-cookie", "empty-pages", "trickle", "huge", "half-entry", "silent",
                            "forest", "chain", "endless-crossrefs", "containers", "endless-containers",
                            "close-after-entry"])
    p.add_argument("--entries", type=int, default=3)
    p.add_argument("--interval", type=float, default=1.5)
    p.add_argument("--huge-bytes", type=int, default=64 << 20)
    p.add_argument("--domains", type=int, default=21)
    p.add_argument("--name-bytes", type=int, default=65536)
    p.add_argument("--stall-tls", action="store_true")
    p.add_argument("--log", default="")
    p.add_argument("--address", default="127.0.0.1")
    p.add_argument("--state", required=True, help="folder for the certificate")
    args = p.parse_args()

    key, cert = make_certificate(args.state, args.address)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server = Server(args, context)
    ports = []
    for ldaps in (False, True):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind((args.address, 0))
        listener.listen(16)
        ports.append(listener.getsockname()[1])
        threading.Thread(target=server.accept, args=(listener, ldaps), daemon=True).start()
    print("READY port=%d ldaps=%d ca=%s" % (ports[0], ports[1], cert), flush=True)
    parent = os.getppid()
    while os.getppid() == parent:  # until SIGTERM ends the process, or the test that started it is gone
        time.sleep(1)


if __name__ == "__main__":
    main()
