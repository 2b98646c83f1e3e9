#!/usr/bin/python3
"""The tests' one SMB server fixture: smbd and nmbd of Debian's samba package in
network namespaces made by netns.sh, one workgroup with a browse master, a
client namespace, private configuration and state under STATE (its parent folders must let the user
"nobody" pass: smbd reads the browse list as the guest user).

  smb_fixture.py start STATE LAYOUT.json [--no-wait]
      LAYOUT: {"workgroup": "WG", "dos_charset": "CP866",
             "servers": [{"name": "MASTER", "comment": "text", "nmbd": true,
                          "shares": [{"name": "data", "path": "/some/dir"}]}, ...]}
      The first server is the browse master. Writes STATE/smb.env (shell syntax:
      FNK_SMB_CONF, FNK_SMB_DOS_CHARSET, FNK_SMB_CLIENT_NS, FNK_SMB_SERVER_<i>_ADDRESS,
      FNK_SMB_SERVER_<i>_NS) and, unless --no-wait, waits (at most 60 s) until the
      master's browse list holds every server with nmbd. Exit 77: cannot run here.
  smb_fixture.py add-share STATE SERVER_INDEX NAME PATH
      a plain guest share, read only; smbd reloads its configuration
  smb_fixture.py add-dfs STATE SERVER_INDEX ROOT LINK TARGET
      an msdfs root share ROOT holding the link LINK to TARGET (\\\\server\\share)
  smb_fixture.py stop STATE
      stops every process of the fixture's namespaces by its id and removes them

Namespaces: fnk-<pid of start>-smbh (hub with a bridge), -smbc (client), -smb<i>
(servers); addresses 10.211.0.2 (client) and 10.211.0.<10+i>/24 (servers).
"""
import json
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
NETNS = os.path.join(HERE, "netns.sh")
SUBNET = "10.211.0."


def helper(*args, check=True):
    return subprocess.run(["/bin/bash", NETNS, *args], check=check, capture_output=True, text=True)


def conf_value(text):
    """A configuration value: one line, no section bracket at its start."""
    text = str(text)
    if any(c in text for c in "\r\n\0") or text.lstrip().startswith("["):
        raise ValueError("unusable value in smb.conf: %r" % text)
    return text


def server_conf(state, i, server, layout):
    base = os.path.join(state, "s%d" % i)
    os.makedirs(base, exist_ok=True)
    os.chmod(base, 0o711)
    master = i == 0
    lines = [
        "[global]",
        "  netbios name = " + conf_value(server["name"]),
        "  workgroup = " + conf_value(layout["workgroup"]),
        "  server string = " + conf_value(server.get("comment", "")),
        "  dos charset = " + conf_value(layout.get("dos_charset", "CP850")),
        "  unix charset = UTF-8",
        "  server role = standalone server",
        "  server min protocol = NT1",
        "  interfaces = %s%d/24" % (SUBNET, 10 + i),
        "  bind interfaces only = yes",
        "  name resolve order = wins bcast",
        "  map to guest = Bad User",
        "  guest account = nobody",
        "  disable spoolss = yes",
        "  load printers = no",
        "  printing = bsd",
        "  printcap name = /dev/null",
        "  log file = %s/log.%%m" % base,
        "  max log size = 1000",
    ]
    for key, sub in [("lock directory", "lock"), ("state directory", "state"), ("cache directory", "cache"),
                     ("pid directory", "pid"), ("private dir", "private"), ("ncalrpc dir", "ncalrpc"),
                     ("binddns dir", "binddns"), ("nmbd:socket dir", "nmbd")]:
        os.makedirs(os.path.join(base, sub), exist_ok=True)
        if sub == "cache":  # smbd reads nmbd's browse.dat there as the guest user
            os.chmod(os.path.join(base, sub), 0o755)
        lines.append("  %s = %s/%s" % (key, base, sub))
    if master:
        lines += ["  local master = yes", "  preferred master = yes", "  domain master = yes",
                  "  os level = 65", "  wins support = yes"]
    else:
        lines += ["  local master = no", "  preferred master = no", "  domain master = no",
                  "  os level = 0", "  wins server = %s10" % SUBNET]
    for share in server.get("shares", []):
        lines += share_lines(share)
    path = os.path.join(base, "smb.conf")
    with open(path, "w", encoding="utf-8") as f:
        f.write("\n".join(lines) + "\n")
    return path


def share_lines(share):
    lines = ["[%s]" % conf_value(share["name"]), "  path = " + conf_value(share["path"]),
             "  guest ok = yes", "  read only = yes", "  browseable = yes"]
    if share.get("msdfs_root"):
        lines.append("  msdfs root = yes")
    return lines


def load_state(state):
    with open(os.path.join(state, "fixture.json"), encoding="utf-8") as f:
        return json.load(f)


def in_ns(ns, *command, check=True):
    return helper("exec", ns, *command, check=check)


def browse_list(state, i):
    """Names the master's nmbd keeps in its browse.dat (upper case)."""
    names = set()
    for sub in ("lock", "state", "cache"):
        path = os.path.join(state, "s%d" % i, sub, "browse.dat")
        if os.path.exists(path):
            with open(path, "rb") as f:
                for line in f.read().decode("utf-8", "replace").splitlines():
                    if line.startswith('"'):
                        names.add(line.split('"')[1].upper())
    return names


def start(state, layout_path, wait=True):
    if helper("check", check=False).returncode != 0:
        print("smb fixture: network namespaces cannot be made here", file=sys.stderr)
        return 77
    for tool in ("/usr/sbin/smbd", "/usr/sbin/nmbd"):
        if not os.access(tool, os.X_OK):
            print("smb fixture: %s is missing (package samba)" % tool, file=sys.stderr)
            return 77
    with open(layout_path, encoding="utf-8") as f:
        layout = json.load(f)
    os.makedirs(state, exist_ok=True)
    os.chmod(state, 0o711)  # the guest user of smbd passes through to the cache folders
    prefix = "fnk-%d-smb" % os.getpid()
    hub, client = prefix + "h", prefix + "c"
    servers = layout["servers"]
    fixture = {"layout": layout, "hub": hub, "client": client, "servers": [], "conf": []}
    with open(os.path.join(state, "fixture.json"), "w", encoding="utf-8") as f:
        json.dump(fixture, f)
    namespaces = [hub, client] + ["%s%d" % (prefix, i) for i in range(len(servers))]
    fixture["servers"] = namespaces[2:]
    with open(os.path.join(state, "fixture.json"), "w", encoding="utf-8") as f:
        json.dump(fixture, f)
    for ns in namespaces:
        helper("add", ns)
    helper("veth", client, "eth0", hub, "vc", "br0")
    helper("addr", client, "eth0", SUBNET + "2/24")
    env = {"FNK_SMB_CLIENT_NS": client, "FNK_SMB_DOS_CHARSET": layout.get("dos_charset", "CP850")}
    for i, server in enumerate(servers):
        ns = fixture["servers"][i]
        helper("veth", ns, "eth0", hub, "v%d" % i, "br0")
        helper("addr", ns, "eth0", "%s%d/24" % (SUBNET, 10 + i))
        conf = server_conf(state, i, server, layout)
        fixture["conf"].append(conf)
        env["FNK_SMB_SERVER_%d_ADDRESS" % i] = "%s%d" % (SUBNET, 10 + i)
        env["FNK_SMB_SERVER_%d_NS" % i] = ns
    with open(os.path.join(state, "fixture.json"), "w", encoding="utf-8") as f:
        json.dump(fixture, f)
    for i, server in enumerate(servers):
        ns, conf = fixture["servers"][i], fixture["conf"][i]
        if server.get("nmbd", True):
            in_ns(ns, "/usr/sbin/nmbd", "-D", "-s", conf)
        in_ns(ns, "/usr/sbin/smbd", "-D", "-s", conf)
    client_conf = os.path.join(state, "client.conf")
    with open(client_conf, "w", encoding="utf-8") as f:
        f.write("[global]\n  workgroup = %s\n  name resolve order = wins\n  wins server = %s10\n"
                "  interfaces = %s2/24\n  bind interfaces only = yes\n"
                % (conf_value(layout["workgroup"]), SUBNET, SUBNET))
    env["FNK_SMB_CONF"] = client_conf
    with open(os.path.join(state, "smb.env"), "w", encoding="utf-8") as f:
        for key, value in env.items():
            f.write("%s='%s'\n" % (key, value.replace("'", "'\\''")))
    if wait:
        wanted = {s["name"].upper() for s in servers if s.get("nmbd", True)}
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            if wanted <= browse_list(state, 0):
                return 0
            time.sleep(0.5)
        print("smb fixture: the browse list lacks %s after 60 s" % sorted(wanted - browse_list(state, 0)),
              file=sys.stderr)
        return 1
    return 0


def reload(state, index):
    fixture = load_state(state)
    in_ns(fixture["servers"][index], "/usr/bin/smbcontrol", "-s", fixture["conf"][index], "smbd", "reload-config")


def add_share(state, index, name, path):
    fixture = load_state(state)
    with open(fixture["conf"][index], "a", encoding="utf-8") as f:
        f.write("\n".join(share_lines({"name": name, "path": path})) + "\n")
    reload(state, index)
    return 0


def add_dfs(state, index, root, link, target):
    fixture = load_state(state)
    if "/" in link or link in (".", ".."):
        raise ValueError("bad link name")
    folder = os.path.join(state, "s%d" % index, "dfs-" + root)
    os.makedirs(folder, exist_ok=True)
    os.chmod(folder, 0o755)
    os.symlink("msdfs:" + target.lstrip("\\"), os.path.join(folder, link))
    with open(fixture["conf"][index], "a", encoding="utf-8") as f:
        f.write("\n".join(share_lines({"name": root, "path": folder, "msdfs_root": True})) + "\n")
    reload(state, index)
    return 0


def stop(state):
    try:
        fixture = load_state(state)
    except FileNotFoundError:
        return 0
    for ns in fixture["servers"] + [fixture["client"], fixture["hub"]]:
        helper("del", ns, check=False)
    return 0


def main(argv):
    if len(argv) >= 3 and argv[0] == "start":
        return start(argv[1], argv[2], wait="--no-wait" not in argv[3:])
    if len(argv) == 4 + 1 and argv[0] == "add-share":
        return add_share(argv[1], int(argv[2]), argv[3], argv[4])
    if len(argv) == 6 and argv[0] == "add-dfs":
        return add_dfs(argv[1], int(argv[2]), argv[3], argv[4], argv[5])
    if len(argv) == 2 and argv[0] == "stop":
        return stop(argv[1])
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
