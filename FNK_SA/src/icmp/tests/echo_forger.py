#!/usr/bin/python3
"""A host on the path that forges echo replies: it watches an interface for ICMP echo requests
to the given target addresses and answers each with an echo reply from its own address, id,
sequence and data copied from the request.

usage: echo_forger.py --interface h0 --source 10.31.0.2 --target 10.99.99.0/24 [--target ...]

Run it as root in the namespace that the requests pass through (the source must be an address
of that namespace). Prints "READY" once it listens; stops on SIGTERM.
"""
import argparse
import ipaddress
import signal
import socket
import struct
import sys

ETH_P_IP = 0x0800


def checksum(data):
    if len(data) % 2:
        data += b"\0"
    total = sum(struct.unpack("!%dH" % (len(data) // 2), data))
    total = (total >> 16) + (total & 0xFFFF)
    total += total >> 16
    return ~total & 0xFFFF


def main():
    parser = argparse.ArgumentParser(description="forges ICMP echo replies")
    parser.add_argument("--interface", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--target", action="append", required=True)
    args = parser.parse_args()
    targets = [ipaddress.ip_network(t) for t in args.target]
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    watch = socket.socket(socket.AF_PACKET, socket.SOCK_DGRAM, socket.htons(ETH_P_IP))
    watch.bind((args.interface, ETH_P_IP))
    reply = socket.socket(socket.AF_INET, socket.SOCK_RAW, socket.IPPROTO_ICMP)
    reply.bind((args.source, 0))
    print("READY", flush=True)
    while True:
        packet = watch.recv(65535)
        if len(packet) < 28 or packet[0] >> 4 != 4 or packet[9] != socket.IPPROTO_ICMP:
            continue
        header = (packet[0] & 15) * 4
        icmp = packet[header:]
        if len(icmp) < 8 or icmp[0] != 8 or icmp[1] != 0:
            continue
        source = socket.inet_ntoa(packet[12:16])
        destination = ipaddress.ip_address(packet[16:20])
        if not any(destination in t for t in targets):
            continue
        body = struct.pack("!BBH", 0, 0, 0) + icmp[4:]
        body = body[:2] + struct.pack("!H", checksum(body)) + body[4:]
        reply.sendto(body, (source, 0))


if __name__ == "__main__":
    main()
