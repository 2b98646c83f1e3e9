#!/usr/bin/python3
"""Side by side in one run (needs root, iproute2, fping, python3-aiosmtpd, time):
  - GetRangeByICMPAsyncPing over 254 answering hosts against fping on the same hosts
    (both look up the names); targets: back within the 1.5 s quiet window + 0.2 s, CPU
    time at most fping's;
  - SendEMail of a 152 KB message with an attachment, repeated, against Python's
    smtplib sending the same message built by the email package, to one aiosmtpd;
    target: at least smtplib's messages per second;
  - SendEMail of a 100 MiB attachment against smtplib with the email package: the
    peak resident memory of each sender above its own base (the same program sending
    the text alone); target: SendEMail at most 64 MiB above its base.
Prints every ratio with three decimals and "met" or "NOT met" per target.

usage: bench/fnk_sa/ping_mail_bench.py [BUILD_DIR] [ROUNDS] [MESSAGES]
"""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.join(ROOT, "build")
ROUNDS = int(sys.argv[2]) if len(sys.argv) > 2 else 5
MESSAGES = int(sys.argv[3]) if len(sys.argv) > 3 else 40
NETNS = os.path.join(ROOT, "testenv", "netns.sh")
LIBRARY = os.path.join(BUILD, "FNK_SA", "libFNK_SA.so")
PING_HOST = os.path.join(BUILD, "FNK_SA", "src", "icmp", "fnk_sa_ping_host")
MAIL_HOST = os.path.join(BUILD, "FNK_SA", "src", "mail", "fnk_sa_mail_host")
TEST, HOSTS = "fnk-%d-bench" % os.getpid(), "fnk-%d-bhosts" % os.getpid()

SMTPLIB_SENDER = r'''
import smtplib, sys, time
from email.message import EmailMessage
body, attachment, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
message = EmailMessage()
message["From"] = "Robot <robot@sender.test>"
message["To"] = "a@mail.test"
message["Subject"] = "Report"
message.set_content(open(body, encoding="utf-8").read())
message.add_attachment(open(attachment, "rb").read(), maintype="application", subtype="pdf",
                       filename="report.pdf")
start = time.monotonic()
for _ in range(count):
    data = message.as_bytes(policy=message.policy.clone(linesep="\r\n"))
    with smtplib.SMTP("10.50.0.25", 25) as smtp:
        smtp.sendmail("robot@sender.test", ["a@mail.test"], data)
print("%d %.6f %d" % (0, time.monotonic() - start, len(data)))
'''

# One message, the text alone or with one attachment (a path), as a user of smtplib writes it.
SMTPLIB_ONE = r'''
import smtplib, sys
from email.message import EmailMessage
message = EmailMessage()
message["From"] = "Robot <robot@sender.test>"
message["To"] = "a@mail.test"
message["Subject"] = "Big"
message.set_content("text")
if len(sys.argv) > 1:
    with open(sys.argv[1], "rb") as f:
        message.add_attachment(f.read(), maintype="application", subtype="octet-stream", filename="big.bin")
with smtplib.SMTP("10.50.0.25", 25) as smtp:
    smtp.send_message(message)
print("0")
'''

MIB = 1024 * 1024


def helper(*args):
    subprocess.run(["/bin/bash", NETNS] + list(args), check=True)


def in_ns(ns, *command):
    return ["/bin/bash", NETNS, "exec", ns] + list(command)


def timed(ns, command):
    """Wall seconds, CPU seconds (user + system) of a command inside the namespace, and its output."""
    wall, cpu, _, out = measured(ns, command)
    return wall, cpu, out


def measured(ns, command):
    """Wall seconds, CPU seconds, peak resident bytes of a command inside the namespace, and its output."""
    out = subprocess.run(in_ns(ns, "/usr/bin/time", "-f", "TIME %e %U %S %M", *command), capture_output=True, text=True)
    line = [l for l in out.stderr.splitlines() if l.startswith("TIME ")][-1].split()
    return float(line[1]), float(line[2]) + float(line[3]), int(line[4]) * 1024, out.stdout


def verdict(ok):
    return "met" if ok else "NOT met"


def start(ns, command):
    process = subprocess.Popen(in_ns(ns, *command), stdout=subprocess.PIPE, text=True)
    if "READY" not in process.stdout.readline():
        raise SystemExit("bench: %s did not start" % command[1])
    return process


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def main():
    if os.geteuid() != 0:
        raise SystemExit("bench: needs root (network namespaces)")
    folder = tempfile.mkdtemp(prefix="fnk-sa-bench-")
    servers = []
    try:
        helper("add", TEST, "--dns", "10.20.0.1")
        helper("add", HOSTS)
        helper("veth", TEST, "t0", HOSTS, "h0")
        helper("addr", TEST, "t0", "10.20.0.1/24")
        helper("addr", HOSTS, "h0", "10.20.0.2/24")
        for net in ("10.30.0.0/24", "10.50.0.0/24"):
            subprocess.run(["/usr/sbin/ip", "-n", TEST, "route", "add", net, "via", "10.20.0.2"], check=True)
        subprocess.run(["/usr/sbin/ip", "-n", HOSTS, "route", "add", "local", "10.30.0.0/24", "dev", "lo"], check=True)
        subprocess.run(["/usr/sbin/ip", "-n", HOSTS, "addr", "add", "10.50.0.25/32", "dev", "lo"], check=True)
        with open(os.path.join(folder, "dns.table"), "w") as table:
            for i in range(1, 255):
                table.write("10.30.0.%d PTR host-%d.bench.test\n" % (i, i))
            table.write("mail.test MX 10 mx1.mail.test\nmx1.mail.test A 10.50.0.25\n")
        os.makedirs(os.path.join(folder, "smtp"))
        os.makedirs(os.path.join(folder, "tmp"), mode=0o700)
        os.environ["TMPDIR"] = os.path.join(folder, "tmp")
        servers.append(start(TEST, ["/usr/bin/python3", os.path.join(ROOT, "testenv", "dns_server.py"),
                                    "--table", os.path.join(folder, "dns.table"), "--address", "10.20.0.1"]))
        servers.append(start(HOSTS, ["/usr/bin/python3", os.path.join(ROOT, "testenv", "smtp_server.py"),
                                     "--address", "10.50.0.25", "--record", os.path.join(folder, "smtp"),
                                     "--max-size", "0"]))

        ours, fping = [], []
        for _ in range(ROUNDS):
            wall, cpu, out = timed(TEST, [PING_HOST, LIBRARY, "range", "10.30.0.1", "10.30.0.254"])
            lines = open(out.strip(), "rb").read().count(b"\r\n") if out.strip() else -1
            if lines < 0:
                print("bench: ping gave %r" % out)
            ours.append((wall, cpu, lines))
            wall, cpu, out = timed(TEST, ["/usr/bin/fping", "-a", "-d", "-q", "-r", "0", "-t", "2500", "-i", "1",
                                          "-g", "10.30.0.1", "10.30.0.254"])
            fping.append((wall, cpu, 0))

        random.seed(1)
        body = os.path.join(folder, "body.txt")
        with open(body, "w", encoding="utf-8") as f:
            for i in range(40):
                f.write("Line %d of the report, with some text to fill it.\n" % i)
        attachment = os.path.join(folder, "report.pdf")
        with open(attachment, "wb") as f:
            f.write(bytes(random.getrandbits(8) for _ in range(108 * 1024)))
        text = open(body, encoding="utf-8").read()
        mail_out = subprocess.run(in_ns(TEST, MAIL_HOST, LIBRARY, "mail.test", "robot@sender.test", "Robot",
                                        "a@mail.test", "Report", text, attachment, "1000", str(MESSAGES)),
                                  stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        script = os.path.join(folder, "smtplib_send.py")
        with open(script, "w") as f:
            f.write(SMTPLIB_SENDER)
        py_out = subprocess.run(in_ns(TEST, "/usr/bin/python3", script, body, attachment, str(MESSAGES)),
                                stdout=subprocess.PIPE, text=True, check=True).stdout.split()
        message_size = os.path.getsize(os.path.join(folder, "smtp", "message-1"))

        # 100 MiB: each sender's peak above its base, the same program sending the text alone.
        big = os.path.join(folder, "big.bin")
        with open(big, "wb") as f:
            for i in range(100):
                f.write(bytes([i]) * MIB)
        script_one = os.path.join(folder, "smtplib_one.py")
        with open(script_one, "w") as f:
            f.write(SMTPLIB_ONE)

        def ours_with(path):
            return [MAIL_HOST, LIBRARY, "mail.test", "robot@sender.test", "Robot", "a@mail.test", "Big", "text",
                    path, "1000"]
        peaks = {}
        for name, base_cmd, big_cmd in (("SendEMail", ours_with(""), ours_with(big)),
                                        ("smtplib", ["/usr/bin/python3", script_one],
                                         ["/usr/bin/python3", script_one, big])):
            _, _, base, out_base = measured(TEST, base_cmd)
            wall, _, peak, out_big = measured(TEST, big_cmd)
            if out_base.strip() != "0" or out_big.strip() != "0":
                print("bench: %s gave %r and %r" % (name, out_base, out_big))
            peaks[name] = (base, peak, wall)

        # CPU times are summed over the rounds: /usr/bin/time counts in 10 ms steps.
        our_wall, our_cpu = median([r[0] for r in ours]), sum(r[1] for r in ours)
        fp_wall, fp_cpu = median([r[0] for r in fping]), sum(r[1] for r in fping)
        our_rate = MESSAGES / float(mail_out[1])
        py_rate = MESSAGES / float(py_out[1])
        print("FNK_SA ping and mail benchmark, %d rounds, %d messages" % (ROUNDS, MESSAGES))
        print("%-44s %10s %10s" % ("scenario", "wall s", "CPU s (all rounds)"))
        print("%-44s %10.3f %10.3f  (%d lines)" % ("range ping 254 hosts: GetRangeByICMPAsyncPing", our_wall, our_cpu,
                                                   ours[-1][2]))
        print("%-44s %10.3f %10.3f" % ("range ping 254 hosts: fping -d", fp_wall, fp_cpu))
        print("%-44s %10.1f msg/s (%d failed, %d bytes)" % ("SendEMail", our_rate, int(mail_out[0]), message_size))
        print("%-44s %10.1f msg/s" % ("smtplib (email package)", py_rate))
        for name in ("SendEMail", "smtplib"):
            base, peak, wall = peaks[name]
            print("%-44s %10.1f MiB peak, %.1f MiB base, %.1f MiB above it, %.2f s"
                  % ("100 MiB attachment: " + name, peak / MIB, base / MIB, (peak - base) / MIB, wall))
        our_growth = (peaks["SendEMail"][1] - peaks["SendEMail"][0]) / MIB
        py_growth = (peaks["smtplib"][1] - peaks["smtplib"][0]) / MIB
        print("targets:")
        print("  range ping wall <= 1.7 s: %.3f s, ratio %.3f (%s)" % (our_wall, our_wall / 1.7, verdict(our_wall <= 1.7)))
        ratio = our_cpu / fp_cpu if fp_cpu else float("inf")
        print("  range ping CPU <= fping's: ratio %.3f (%s)" % (ratio, verdict(our_cpu <= fp_cpu)))
        print("  mail rate >= smtplib's: ratio %.3f (%s)" % (our_rate / py_rate, verdict(our_rate >= py_rate)))
        print("  100 MiB attachment, peak above base <= 64 MiB: %.3f MiB, ratio %.3f (%s); smtplib %.3f MiB"
              % (our_growth, our_growth / 64, verdict(our_growth <= 64), py_growth))
    finally:
        for s in servers:
            s.terminate()
            s.wait()
        # The second namespace's veth end is gone with the first: its complaint is no result.
        subprocess.run(["/bin/bash", NETNS, "del", TEST], stderr=subprocess.DEVNULL)
        subprocess.run(["/bin/bash", NETNS, "del", HOSTS], stderr=subprocess.DEVNULL)
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
