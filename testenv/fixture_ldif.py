#!/usr/bin/env python3
"""Writes the LDIF of the directory tests' fixture objects to stdout.

usage: fixture_ldif.py BASE_DN DNS_DOMAIN DC_HOST BULK_USERS USER_PASSWORD

BULK_USERS 0 gives the fixture itself; N > 0 gives only OU=Bulk with N users and N computers,
ten of each per leaf of three levels of ten OUs below OU=Bulk.
fixture_ldif.py --bulk-layout prints the name of that layout (for the state marker).
The objects are loaded with ldbmodify (changetype add/modify records) into
the provisioned sam.ldb before the server starts.
"""
import base64
import sys

BULK_LAYOUT = "10x10x10"  # three levels of ten OUs below OU=Bulk, ten users and ten computers per leaf
if len(sys.argv) > 1 and sys.argv[1] == "--bulk-layout":
    print(BULK_LAYOUT)
    sys.exit(0)

base, dns, dc_host, bulk, user_password = sys.argv[1], sys.argv[2], sys.argv[3], int(sys.argv[4]), sys.argv[5]
out = []


def value(attr, text):
    # LDIF needs base64 for values with line breaks or leading blanks.
    if "\n" in text or "\r" in text or text.startswith((" ", ":", "<")):
        return "%s:: %s" % (attr, base64.b64encode(text.encode("utf-8")).decode())
    return "%s: %s" % (attr, text)


def add(dn, *pairs):
    lines = ["dn: " + dn, "changetype: add"]
    lines += [value(a, t) for a, t in pairs]
    out.append("\n".join(lines) + "\n\n")


def password(text):
    return base64.b64encode(('"%s"' % text).encode("utf-16-le")).decode()


corp = "OU=Corp," + base
staff = "OU=Staff," + corp
eng = "OU=Engineering," + staff
sales = "OU=Sales (EU)," + corp
wks = "OU=Workstations," + corp
srv = "OU=Servers," + corp

def bulk_leaf(i):
    # the leaf OU of the i-th (0-based) bulk object: "Bulk a.b.c" below "Bulk a.b" below "Bulk a"
    a, b, c = i // 100 % 10, i // 10 % 10, i % 10
    return ["Bulk %d.%d.%d" % (a, b, c), "Bulk %d.%d" % (a, b), "Bulk %d" % a]


def bulk_users(count):
    top = "OU=Bulk," + corp
    add(top, ("objectClass", "organizationalUnit"), ("ou", "Bulk"))
    made = set()
    leaves = []
    for leaf in range(min(1000, (count + 9) // 10)):
        path = bulk_leaf(leaf)
        for depth in range(1, 4):
            dn = ",".join("OU=" + n for n in path[-depth:]) + "," + top
            if dn not in made:
                made.add(dn)
                add(dn, ("objectClass", "organizationalUnit"), ("ou", path[-depth]))
        leaves.append(",".join("OU=" + n for n in path) + "," + top)
    for i in range(1, count + 1):
        n = "bulk%05d" % i
        add("CN=%s,%s" % (n, leaves[(i - 1) // 10 % len(leaves)]), ("objectClass", "user"),
            ("sAMAccountName", n),
            ("displayName", "Bulk User %05d" % i), ("description", "bulk user %d" % i),
            ("userPrincipalName", "%s@%s" % (n, dns)), ("mail", "%s@%s" % (n, dns)),
            ("telephoneNumber", "+1 555 %05d" % i), ("otherTelephone", "555-1%05d" % i),
            ("otherTelephone", "555-2%05d" % i), ("givenName", "Bulk"), ("sn", "User %05d" % i),
            ("company", "Fennick Ltd"), ("department", "Bulk"), ("title", "Tester"))
    for i in range(1, count + 1):
        n = "BULKPC%05d" % i
        add("CN=%s,%s" % (n, leaves[(i - 1) // 10 % len(leaves)]), ("objectClass", "computer"),
            ("sAMAccountName", n + "$"),
            ("userAccountControl", "4096"), ("dNSHostName", "%s.%s" % (n.lower(), dns)),
            ("description", "bulk computer %d" % i))


if bulk > 0:
    bulk_users(bulk)
    sys.stdout.write("".join(out))
    sys.exit(0)

for dn, name in [(corp, "Corp"), (staff, "Staff"), (eng, "Engineering"), (sales, "Sales (EU)"),
                 (wks, "Workstations"), (srv, "Servers")]:
    add(dn, ("objectClass", "organizationalUnit"), ("ou", name), ("description", "OU " + name))

long_text = "".join("%04d-" % i for i in range(120))  # 600 characters

# cn, container, sAMAccountName, userAccountControl, extra attributes
users = [
    ("Alice Tester", eng, "alice", 512, [("displayName", "Alice Tester"), ("description", "engineer")]),
    ("Bob Disabled", eng, "bob", 514, [("displayName", "Bob Disabled"), ("description", "disabled user")]),
    ("Carol Long", staff, "carol", 512, [("displayName", "Carol Long"), ("description", long_text)]),
    ("Dave Break", staff, "dave", 512, [("displayName", "Dave Break"), ("description", "line one\r\nline two")]),
    ("Erin Braces", staff, "erin", 66048, [("description", "has {{braces}} and } inside")]),
    ("Smith, John", sales, "jsmith", 512, [("displayName", "John Smith"), ("description", "comma in name")]),
    ("Trick,OU=Staff", corp, "trick", 512, [("description", "comma and OU in name")]),
    ("Frank Root", "CN=Users," + base, "frank", 512, [("displayName", "Frank Root")]),
]
for cn, parent, sam, uac, extra in users:
    rdn = cn.replace(",", "\\,").replace("=", "\\=")
    add("CN=%s,%s" % (rdn, parent), ("objectClass", "user"), ("sAMAccountName", sam),
        ("userPrincipalName", "%s@%s" % (sam, dns)), ("userAccountControl", str(uac)),
        *extra)
    out[-1] = out[-1].rstrip("\n") + "\nunicodePwd:: %s\n\n" % password(user_password)

# The container tree: two OUs whose names differ in case order, a container
# in a container in an OU, and a container inside a container hidden from the
# normal view (its parent is not listed, so it is placed last; the schema
# allows no OU below a container). New containers are hidden unless told.
for dn, name in [("OU=b," + base, "b"), ("OU=A," + base, "A")]:
    add(dn, ("objectClass", "organizationalUnit"), ("ou", name))
add("CN=Outer,OU=b," + base, ("objectClass", "container"), ("cn", "Outer"), ("showInAdvancedViewOnly", "FALSE"))
add("CN=Inner,CN=Outer,OU=b," + base, ("objectClass", "container"), ("cn", "Inner"),
    ("showInAdvancedViewOnly", "FALSE"))
add("CN=Hidden Box," + base, ("objectClass", "container"), ("cn", "Hidden Box"),
    ("showInAdvancedViewOnly", "TRUE"))
add("CN=Lost,CN=Hidden Box," + base, ("objectClass", "container"), ("cn", "Lost"),
    ("showInAdvancedViewOnly", "FALSE"))

alice = "CN=Alice Tester," + eng
computers = [
    ("WS01", wks, 4096, [("dNSHostName", "ws01." + dns), ("managedBy", alice), ("description", "desk one")]),
    ("WS02", wks, 4098, [("dNSHostName", "ws02." + dns), ("description", "disabled desk")]),
    ("WS03", wks, 4096, [("description", long_text)]),
    ("SRV01", srv, 4096, [("dNSHostName", "srv01." + dns), ("managedBy", "CN=Smith\\, John," + sales),
                          ("displayName", "Server One"), ("description", "rack 1\nrow 2")]),
    ("SALES01", sales, 4096, [("dNSHostName", "sales01." + dns)]),
]
for name, parent, uac, extra in computers:
    add("CN=%s,%s" % (name, parent), ("objectClass", "computer"), ("sAMAccountName", name + "$"),
        ("userAccountControl", str(uac)), *extra)

# A user with the contact attributes of the user-property lines (a TAB in
# one value), and two trusts outside the forest for the domain list: an
# external one and a forest one (no trust secrets: only read back).
add("CN=Gina Contact," + staff, ("objectClass", "user"), ("sAMAccountName", "gina"),
    ("userPrincipalName", "gina@" + dns), ("userAccountControl", "512"), ("displayName", "Gina Contact"),
    ("description", "contact card"), ("mail", "gina@" + dns), ("telephoneNumber", "+1 555 0100"),
    ("pager", "555 0101"), ("mobile", "+1 555 0102"), ("company", "Example Corp"),
    ("department", "Sales\tEU"), ("title", "Manager"))
for partner, flat, sid, direction, attributes in [("partner.example.test", "PARTNER", "S-1-5-21-1001-1002-1003", 3, 4),
                                                  ("otherforest.example.test", "OTHERFOREST", "S-1-5-21-2001-2002-2003",
                                                   2, 8)]:
    add("CN=%s,CN=System,%s" % (partner, base), ("objectClass", "trustedDomain"), ("cn", partner),
        ("flatName", flat), ("trustPartner", partner), ("securityIdentifier", sid),
        ("trustDirection", str(direction)), ("trustType", "2"), ("trustAttributes", str(attributes)))
# User parameter lines and field sets: mail, phones, several otherTelephone
# values, UPNs with and without "@", two users sharing a cn, a cn with "*()",
# descriptions with a TAB and with a macro, a computer described "100%".
params = "OU=Params," + corp
add(params, ("objectClass", "organizationalUnit"), ("ou", "Params"))
param_users = [
    ("Pat Params", params, "pat", "pat@" + dns,
     [("displayName", "Pat Params"), ("description", "tab\there"), ("mail", "pat@" + dns),
      ("telephoneNumber", "+1 555 0100"), ("pager", "555-0101"), ("mobile", "+1 555 0102"),
      ("otherTelephone", "555-0103"), ("otherTelephone", "555-0104"), ("otherTelephone", "555-0105"),
      ("ipPhone", "7001"), ("otherIpPhone", "7002"), ("otherIpPhone", "7003"),
      ("company", "Fennick Ltd"), ("department", "Research"), ("title", "Analyst"),
      ("givenName", "Pat"), ("sn", "Params"), ("initials", "PP"), ("employeeID", "E-1001")]),
    ("Quinn NoAt", params, "quinn", "quinn-without-at",
     [("description", "${DESCRIPTION}$"), ("mail", "quinn@" + dns), ("givenName", "Quinn")]),
    ("Twin Name", params, "twin1", "twin1@" + dns, [("description", "first twin")]),
    ("Twin Name", "CN=Users," + base, "twin2", "twin2@" + dns, [("description", "second twin")]),
    ("Star *(x)", params, "star", "star@" + dns, [("description", "star and brackets")]),
]
for cn, parent, sam, upn, extra in param_users:
    add("CN=%s,%s" % (cn, parent), ("objectClass", "user"), ("sAMAccountName", sam),
        ("userPrincipalName", upn), ("userAccountControl", "512"), *extra)
    out[-1] = out[-1].rstrip("\n") + "\nunicodePwd:: %s\n\n" % password(user_password)
add("CN=PC100," + params, ("objectClass", "computer"), ("sAMAccountName", "PC100$"),
    ("userAccountControl", "4096"), ("dNSHostName", "pc100." + dns), ("description", "100%"))
add("CN=PC101," + params, ("objectClass", "computer"), ("sAMAccountName", "PC101$"),
    ("userAccountControl", "4098"), ("description", "disabled ${CN}$"))

# GSSAPI to ldap://127.0.0.1 (with SASL_NOCANON) asks for ldap/127.0.0.1.
out.append("dn: CN=%s,OU=Domain Controllers,%s\nchangetype: modify\nadd: servicePrincipalName\n"
           "servicePrincipalName: ldap/127.0.0.1\nservicePrincipalName: ldap/localhost\n\n" % (dc_host, base))

sys.stdout.write("".join(out))
