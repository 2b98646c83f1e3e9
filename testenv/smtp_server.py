#!/usr/bin/python3
"""The SMTP server of the mail tests: aiosmtpd (Debian's python3-aiosmtpd) recording what it receives.

usage: /usr/bin/python3 smtp_server.py --address 10.9.1.25 [--address ...] [--port 25]
                                       --record DIR [--refuse RCPT_ADDRESS ...]
                                       [--summary] [--max-size BYTES] [--silent ADDRESS ...]

Run it inside the network namespace of the test (Debian's python3, not a pyenv one: aiosmtpd is
a Debian package). It listens on every --address, prints "READY" on stdout once all listen, and
stops on SIGTERM/SIGINT. DIR/events gets one line per event, flushed at once (the address that
took the connection, the event, its values separated by blanks):
    10.9.1.25 HELO host
    10.9.1.25 RCPT a@x           (or "RCPT-REFUSED a@x")
    10.9.1.25 RSET
    10.9.1.25 MESSAGE 1 s@x a@x,b@x host
and DIR/message-1 holds that message's bytes as received (dot-stuffing removed).
A RCPT TO of an address given with --refuse gets "550 5.1.1 unknown".
--summary also writes DIR/message-1.summary: what Python's email package reads in it
(mail_summary.py). --max-size sets the largest message taken (0: any; default aiosmtpd's 32 MiB).
On a --silent address a tarpit takes connections, records "CONNECT" and never says a word.
"""
import argparse
import asyncio
import os
import signal
import sys

from aiosmtpd.smtp import SMTP

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import mail_summary  # noqa: E402


class Recorder:
    def __init__(self, folder, refused, summary=False):
        self.folder = folder
        self.summary = summary
        self.out = open(os.path.join(folder, "events"), "a", encoding="utf-8", errors="replace")
        self.refused = set(refused)
        self.messages = 0

    def write(self, session, *words):
        self.out.write(" ".join([getattr(session, "local_address", "")] + list(words)) + "\n")
        self.out.flush()

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        self.write(session, "HELO", hostname)
        return "250 %s" % server.hostname

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refused = address in self.refused
        self.write(session, "RCPT-REFUSED" if refused else "RCPT", address)
        if refused:
            return "550 5.1.1 unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_RSET(self, server, session, envelope):
        self.write(session, "RSET")
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.messages += 1
        with open(os.path.join(self.folder, "message-%d" % self.messages), "wb") as f:
            f.write(envelope.original_content)
        if self.summary:
            with open(os.path.join(self.folder, "message-%d.summary" % self.messages), "w", encoding="utf-8") as f:
                f.write(mail_summary.summarize(envelope.original_content))
        self.write(session, "MESSAGE", str(self.messages), envelope.mail_from, ",".join(envelope.rcpt_tos),
                   session.host_name or "")
        return "250 OK queued"


class RecordingSMTP(SMTP):
    def connection_made(self, transport):
        super().connection_made(transport)
        sock = transport.get_extra_info("sockname")
        self.session.local_address = sock[0] if sock else ""


class Tarpit(asyncio.Protocol):
    """Takes the connection and says nothing, ever."""

    def __init__(self, recorder):
        self.recorder = recorder

    def connection_made(self, transport):
        self.transport = transport
        sock = transport.get_extra_info("sockname")
        self.recorder.out.write("%s CONNECT\n" % (sock[0] if sock else ""))
        self.recorder.out.flush()

    def data_received(self, data):
        pass


async def serve(args):
    recorder = Recorder(args.record, args.refuse, args.summary)
    loop = asyncio.get_running_loop()
    servers = []
    limit = {} if args.max_size is None else {"data_size_limit": args.max_size or None}
    for address in args.address:
        servers.append(await loop.create_server(
            lambda: RecordingSMTP(recorder, hostname="mx.test", decode_data=False, **limit), address, args.port))
    for address in args.silent:
        servers.append(await loop.create_server(lambda: Tarpit(recorder), address, args.port))
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    print("READY", flush=True)
    await stop.wait()
    for s in servers:
        s.close()


def main():
    parser = argparse.ArgumentParser(description="recording SMTP server for the mail tests")
    parser.add_argument("--address", action="append", default=[])
    parser.add_argument("--silent", action="append", default=[])
    parser.add_argument("--summary", action="store_true")
    parser.add_argument("--max-size", type=int)
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--record", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    asyncio.run(serve(parser.parse_args()))
    sys.exit(0)


if __name__ == "__main__":
    main()
