#!/usr/bin/python3
"""The SMTP server of the mail tests: aiosmtpd (Debian's python3-aiosmtpd) recording what it receives.

usage: /usr/bin/python3 smtp_server.py --address 10.9.1.25 [--address ...] [--port 25]
                                       --record FILE [--refuse RCPT_ADDRESS ...]

Run it inside the network namespace of the test (Debian's python3, not a pyenv one: aiosmtpd is
a Debian package). It listens on every --address, prints "READY" on stdout once all listen, and
stops on SIGTERM/SIGINT. FILE gets one JSON object a line, flushed at once:
    {"local": "10.9.1.25", "event": "HELO", "value": "host"}
    {"local": ..., "event": "RCPT", "value": "a@x", "refused": false}
    {"local": ..., "event": "RSET"}
    {"local": ..., "event": "MESSAGE", "mail_from": "s@x", "rcpt_tos": ["a@x"], "helo": "host",
     "data": "<base64 of the message bytes as received, dot-stuffing removed>"}
A RCPT TO of an address given with --refuse gets "550 5.1.1 unknown".
"""
import argparse
import asyncio
import base64
import json
import signal
import sys

from aiosmtpd.smtp import SMTP


class Recorder:
    def __init__(self, path, refused):
        self.out = open(path, "a", encoding="utf-8")
        self.refused = set(refused)

    def write(self, session, **fields):
        fields = dict({"local": getattr(session, "local_address", "")}, **fields)
        self.out.write(json.dumps(fields) + "\n")
        self.out.flush()

    async def handle_HELO(self, server, session, envelope, hostname):
        session.host_name = hostname
        self.write(session, event="HELO", value=hostname)
        return "250 %s" % server.hostname

    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        refused = address in self.refused
        self.write(session, event="RCPT", value=address, refused=refused)
        if refused:
            return "550 5.1.1 unknown"
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_RSET(self, server, session, envelope):
        self.write(session, event="RSET")
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        self.write(session, event="MESSAGE", mail_from=envelope.mail_from, rcpt_tos=list(envelope.rcpt_tos),
                   helo=session.host_name, data=base64.b64encode(envelope.original_content).decode())
        return "250 OK queued"


class RecordingSMTP(SMTP):
    def connection_made(self, transport):
        super().connection_made(transport)
        sock = transport.get_extra_info("sockname")
        self.session.local_address = sock[0] if sock else ""


async def serve(args):
    recorder = Recorder(args.record, args.refuse)
    loop = asyncio.get_running_loop()
    servers = []
    for address in args.address:
        servers.append(await loop.create_server(
            lambda: RecordingSMTP(recorder, hostname="mx.test", decode_data=False), address, args.port))
    stop = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, stop.set)
    loop.add_signal_handler(signal.SIGINT, stop.set)
    print("READY", flush=True)
    await stop.wait()
    for s in servers:
        s.close()


def main():
    parser = argparse.ArgumentParser(description="recording SMTP server for the mail tests")
    parser.add_argument("--address", action="append", required=True)
    parser.add_argument("--port", type=int, default=25)
    parser.add_argument("--record", required=True)
    parser.add_argument("--refuse", action="append", default=[])
    asyncio.run(serve(parser.parse_args()))
    sys.exit(0)


if __name__ == "__main__":
    main()
