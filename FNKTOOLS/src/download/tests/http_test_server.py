#!/usr/bin/env python3
"""HTTP server of the download tests, on 127.0.0.1 only.

Prints "ports HTTP TLS" once listening, then one line per event:
"open PATH" when a client of /trickle, /stall or /silent has its headers, and
"closed PATH" when it goes away.

  /file/N         N bytes of a fixed pattern
  /trickle        a large announced body sent one byte per 50 ms
  /stall          headers of a large body, then nothing
  /silent         no answer at all (not even headers)
  /endless        a body without length that never ends
  /missing        404
  /redirect?to=U  302 to U
  /loop/N         302 to /loop/N+1 (endless chain)
The TLS port serves the same with a certificate that no CA signed.
"""
import http.server
import os
import socket
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PATTERN = bytes(range(256))


def body(size):
    whole, rest = divmod(size, len(PATTERN))
    return PATTERN * whole + PATTERN[:rest]


def say(line):
    sys.stdout.write(line + "\n")
    sys.stdout.flush()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        url = urllib.parse.urlsplit(self.path)
        parts = url.path.strip("/").split("/")
        if parts[0] == "file" and len(parts) == 2:
            data = body(int(parts[1]))
            self.send_response(200)
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)
        elif parts[0] == "trickle":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            say("open /trickle")
            try:
                for _ in range(100000):
                    self.wfile.write(b"x")
                    self.wfile.flush()
                    time.sleep(0.05)
            except OSError:
                pass
            say("closed /trickle")
            self.close_connection = True
        elif parts[0] == "stall":
            self.send_response(200)
            self.send_header("Content-Length", "100000")
            self.end_headers()
            self.wfile.flush()
            self.hold("/stall")
        elif parts[0] == "silent":
            self.hold("/silent")
        elif parts[0] == "endless":
            self.send_response(200)
            self.end_headers()
            chunk = body(65536)
            try:
                while True:
                    self.wfile.write(chunk)
            except OSError:
                pass
            say("closed /endless")
            self.close_connection = True
        elif parts[0] == "redirect":
            target = urllib.parse.parse_qs(url.query).get("to", [""])[0]
            self.redirect(target)
        elif parts[0] == "loop" and len(parts) == 2:
            self.redirect("/loop/%d" % (int(parts[1]) + 1))
        else:
            self.send_error(404)

    def hold(self, path):
        """Sends nothing more until the client goes."""
        say("open " + path)
        try:
            while self.connection.recv(1024):
                pass
        except OSError:
            pass
        say("closed " + path)
        self.close_connection = True

    def redirect(self, target):
        self.send_response(302)
        self.send_header("Location", target)
        self.send_header("Content-Length", "0")
        self.end_headers()


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def self_signed(folder):
    cert = os.path.join(folder, "cert.pem")
    key = os.path.join(folder, "key.pem")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "1",
                    "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                    "-keyout", key, "-out", cert], check=True, capture_output=True)
    return cert, key


def main():
    plain = Server(("127.0.0.1", 0), Handler)
    secure = Server(("127.0.0.1", 0), Handler)
    with tempfile.TemporaryDirectory() as folder:
        cert, key = self_signed(folder)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
    secure.socket = context.wrap_socket(secure.socket, server_side=True)
    for server in (plain, secure):
        threading.Thread(target=server.serve_forever, daemon=True).start()
    say("ports %d %d" % (plain.server_address[1], secure.server_address[1]))
    try:
        sys.stdin.read()  # ends when the test closes our input or exits
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
