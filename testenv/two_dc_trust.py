#!/usr/bin/python3
"""two_dc_trust.py SMB_CONF_A SMB_CONF_B forest|external|none

The two-way trust between the domains of the two Samba AD DCs of two-dc-start.sh (run in
their network namespace, with the system python3 that has the samba modules). It talks to
each DC over that DC's own ncalrpc socket as system and makes what
"samba-tool domain trust create --create-location=both" makes: a trusted domain object
(TDO) on each side, random trust passwords that mirror each other, AES encryption types.
samba-tool itself needs winbindd to reach the other DC, and winbind is not installed.

Idempotent: when both TDOs exist with the partner's current SID, type and direction it
changes nothing. Otherwise it deletes the TDOs of the two names on both sides (left from a
half-done run or an older provision of one side) and makes new ones. "none" only deletes
them. Exit 0 on success.
"""
import sys

import samba
from samba import param
from samba.dcerpc import drsblobs, lsa, security
from samba.trust_utils import CreateTrustedDomainRelax

if len(sys.argv) != 4 or sys.argv[3] not in ("forest", "external", "none"):
    sys.exit(__doc__)
conf_a, conf_b, trust_type = sys.argv[1:4]

DIRECTION = lsa.LSA_TRUST_DIRECTION_INBOUND | lsa.LSA_TRUST_DIRECTION_OUTBOUND
ATTRIBUTES = (lsa.LSA_TRUST_ATTRIBUTE_FOREST_TRANSITIVE if trust_type == "forest"
              else lsa.LSA_TRUST_ATTRIBUTE_QUARANTINED_DOMAIN)
NOT_FOUND = 0xC0000034  # NT_STATUS_OBJECT_NAME_NOT_FOUND


class Side:
    def __init__(self, conf):
        lp = param.LoadParm()
        lp.load(conf)
        self.conn = lsa.lsarpc("ncalrpc:%s[,auth_type=ncalrpc_as_system]" % lp.get("netbios name"), lp)
        attr = lsa.ObjectAttribute()
        attr.sec_qos = lsa.QosInfo()
        access = (lsa.LSA_POLICY_VIEW_LOCAL_INFORMATION | lsa.LSA_POLICY_TRUST_ADMIN |
                  lsa.LSA_POLICY_CREATE_SECRET)
        self.policy = self.conn.OpenPolicy2("", attr, access)
        info = self.conn.QueryInfoPolicy2(self.policy, lsa.LSA_POLICY_INFO_DNS)
        self.dns, self.netbios, self.sid = info.dns_domain.string, info.name.string, str(info.sid)

    def tdo(self, name):
        """The TDO of a DNS or NetBIOS name, or None."""
        s = lsa.String()
        s.string = name
        try:
            full = self.conn.QueryTrustedDomainInfoByName(self.policy, s, lsa.LSA_TRUSTED_DOMAIN_INFO_FULL_INFO)
        except samba.NTSTATUSError as e:
            if e.args[0] & 0xFFFFFFFF == NOT_FOUND:
                return None
            raise
        return full.info_ex

    def delete(self, partner):
        for name in (partner.dns, partner.netbios):
            old = self.tdo(name)
            if old is not None:
                print("two_dc_trust: %s: deleting the TDO %s (%s)" % (self.dns, old.domain_name.string, old.sid))
                self.conn.DeleteTrustedDomain(self.policy, old.sid)

    def good(self, partner):
        t = self.tdo(partner.dns)
        return (t is not None and str(t.sid) == partner.sid and t.trust_direction == DIRECTION and
                t.trust_attributes == ATTRIBUTES and t.netbios_name.string.upper() == partner.netbios.upper())


def auth_blob(secret, when):
    clear = drsblobs.AuthInfoClear()
    clear.size = len(secret)
    clear.password = secret
    auth = drsblobs.AuthenticationInformation()
    auth.LastUpdateTime = samba.unix2nttime(when)
    auth.AuthType = lsa.TRUST_AUTH_TYPE_CLEAR
    auth.AuthInfo = clear
    array = drsblobs.AuthenticationInformationArray()
    array.count = 1
    array.array = [auth]
    blob = drsblobs.trustAuthInOutBlob()
    blob.count = 1
    blob.current = array
    return blob


def random_secret():  # 240 bytes, as samba-tool makes them
    return list(samba.generate_random_machine_password(120, 120).encode("utf-16-le"))


a, b = Side(conf_a), Side(conf_b)
if trust_type == "none":
    a.delete(b)
    b.delete(a)
    print("two_dc_trust: no trust between %s and %s" % (a.dns, b.dns))
    sys.exit(0)
if a.good(b) and b.good(a):
    print("two_dc_trust: the %s trust %s <-> %s exists" % (trust_type, a.dns, b.dns))
    sys.exit(0)
a.delete(b)
b.delete(a)

now = samba.current_unix_time()
a_out, b_out = auth_blob(random_secret(), now), auth_blob(random_secret(), now)
enc = lsa.TrustDomainInfoSupportedEncTypes()
enc.enc_types = security.KERB_ENCTYPE_AES128_CTS_HMAC_SHA1_96 | security.KERB_ENCTYPE_AES256_CTS_HMAC_SHA1_96
# One side's incoming secret is the other side's outgoing one.
for side, partner, incoming, outgoing in ((b, a, a_out, b_out), (a, b, b_out, a_out)):
    info = lsa.TrustDomainInfoInfoEx()
    info.trust_type = lsa.LSA_TRUST_TYPE_UPLEVEL
    info.trust_direction = DIRECTION
    info.trust_attributes = ATTRIBUTES
    info.domain_name.string = partner.dns
    info.netbios_name.string = partner.netbios
    info.sid = security.dom_sid(partner.sid)
    handle = CreateTrustedDomainRelax(side.conn, side.policy, info, lsa.LSA_TRUSTED_DOMAIN_ALL_ACCESS,
                                      incoming, outgoing)
    side.conn.SetInformationTrustedDomain(handle, lsa.LSA_TRUSTED_DOMAIN_SUPPORTED_ENCRYPTION_TYPES, enc)
    side.conn.Close(handle)
print("two_dc_trust: made the two-way %s trust %s (%s) <-> %s (%s)" % (trust_type, a.dns, a.sid, b.dns, b.sid))
