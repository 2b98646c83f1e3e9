#!/usr/bin/python3
"""What a mail reader sees in a message: parsed by Python's email package (policy default), not
by string search. The SMTP server of the tests (smtp_server.py --summary) writes it beside each
message; tests may also run it on a file:

    /usr/bin/python3 mail_summary.py MESSAGE_FILE

One record a line, fields separated by tabs; in a field "\\" "\\t" "\\r" "\\n" and other control
characters are escaped ("\\\\", "\\t", "\\r", "\\n", "\\xHH"), the rest is UTF-8:
    defects  N                         problems the parser found, in all parts
    header   NAME  VALUE               every header of the message, in order, decoded and unfolded
    from     DISPLAY-NAME  ADDRESS     every mailbox of the From header
    longest  N                         the longest line of the message's head, in bytes
    part     TYPE  FILENAME  SIZE  SHA256   every leaf part in order: its content type, file name
                                       ("" for none), decoded size and SHA-256
"""
import email
import email.policy
import hashlib
import sys


def escape(text):
    out = []
    for c in str(text):
        if c == "\\":
            out.append("\\\\")
        elif c == "\t":
            out.append("\\t")
        elif c == "\r":
            out.append("\\r")
        elif c == "\n":
            out.append("\\n")
        elif ord(c) < 0x20 or ord(c) == 0x7F:
            out.append("\\x%02X" % ord(c))
        else:
            out.append(c)
    return "".join(out)


def record(*fields):
    return "\t".join(escape(f) for f in fields) + "\n"


def summarize(data):
    """The summary text of a message's bytes."""
    out = []
    try:
        message = email.message_from_bytes(data, policy=email.policy.default)
    except Exception as error:  # a message the parser cannot take is a finding, not a crash
        return record("error", repr(error))
    defects = sum(len(part.defects) for part in message.walk())
    out.append(record("defects", defects))
    for name, value in message.items():
        out.append(record("header", name, value))
    try:
        for address in message["From"].addresses if message["From"] is not None else ():
            out.append(record("from", address.display_name, address.addr_spec))
    except Exception as error:
        out.append(record("error", "From: " + repr(error)))
    head = data.split(b"\r\n\r\n", 1)[0]
    out.append(record("longest", max((len(line) for line in head.split(b"\r\n")), default=0)))
    for part in message.walk():
        if part.is_multipart():
            continue
        payload = part.get_payload(decode=True) or b""
        out.append(record("part", part.get_content_type(), part.get_filename() or "", len(payload),
                          hashlib.sha256(payload).hexdigest()))
    return "".join(out)


def main():
    if len(sys.argv) != 2:
        raise SystemExit("usage: mail_summary.py MESSAGE_FILE")
    with open(sys.argv[1], "rb") as f:
        sys.stdout.write(summarize(f.read()))


if __name__ == "__main__":
    main()
