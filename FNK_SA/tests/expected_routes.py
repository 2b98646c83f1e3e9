#!/usr/bin/python3
"""The route-table file that the library must write, built from `ip -j route`
and `ip -j addr` of the current network namespace (printed as text, CR LF)."""
import json
import subprocess
import sys


def run(*args):
    return json.loads(subprocess.run(["ip", "-j", *args], check=True, capture_output=True, text=True).stdout or "[]")


def number(text):
    a, b, c, d = (int(x) for x in text.split("."))
    return (a << 24) | (b << 16) | (c << 8) | d


def dotted(value):
    return ".".join(str((value >> s) & 255) for s in (24, 16, 8, 0))


first = {}
for link in run("addr"):
    for info in link.get("addr_info", []):
        if info.get("family") == "inet" and link["ifname"] not in first:
            first[link["ifname"]] = number(info["local"])

rows = []
for route in run("route", "show", "table", "main"):
    dst = route["dst"]
    if dst == "default":
        dst = "0.0.0.0/0"
    if "/" not in dst:
        dst += "/32"
    address, prefix = dst.split("/")
    prefix = int(prefix)
    mask = 0 if prefix == 0 else (0xFFFFFFFF << (32 - prefix)) & 0xFFFFFFFF
    metric = route.get("metric", 0)
    hops = route.get("nexthops") or [route]
    for hop in hops:
        dev = hop.get("dev")
        if dev is None or dev not in first:
            continue
        gateway = number(hop["gateway"]) if "gateway" in hop else 0
        rows.append((number(address) & mask, mask, gateway, metric, first[dev]))

rows.sort()
out = "{{Number of lines=%d}}\r\n" % len(rows)
for d, m, g, metric, a in rows:
    signed = metric - (1 << 32) if metric >= (1 << 31) else metric
    out += "{{%s}}{{%s}}{{%s}}{{%s}}{{%d}}\r\n" % (dotted(d), dotted(m), dotted(g), dotted(a), signed)
sys.stdout.write(out)
