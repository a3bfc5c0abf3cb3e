#!/usr/bin/env python3
"""Reads the eight system-parameter records from a file with nothing but
their byte format and prints one line per record: its name, then each
field as name=value. Texts are read up to their NUL inside the field."""
import struct
import sys

# (record, size, [(field, offset, kind)]) with kind B, H, I (little-endian
# unsigned) or sN (text field of N bytes).
RECORDS = [
    ("R_CSCF_SYSTEM_INFO", 116, [("VCID", 0, "B"), ("C_SYSTEMINFO_TYPE", 4, "I"), ("C_VALUE", 8, "s41"),
                                 ("C_DESCR", 49, "s65")]),
    ("R_CSCF_TIMER_INFO", 96, [("VCID", 0, "B"), ("C_TIMER_ID", 4, "I"), ("C_VALUE_TYPE", 8, "I"),
                               ("C_VALUE", 12, "I"), ("C_MIN_VALUE", 16, "I"), ("C_MAX_VALUE", 20, "I"),
                               ("C_DEF_VALUE", 24, "I"), ("C_DESCR", 28, "s65")]),
    ("R_CSCF_AUTH_DATA", 76, [("VCID", 0, "B"), ("C_AUTH_IDX", 4, "I"), ("C_SIP_AUTH", 8, "s33"),
                              ("C_DIA_AUTH", 41, "s33")]),
    ("R_CSCF_LD_INFO", 300, [("VCID", 0, "B"), ("C_SYS_TYPE", 4, "I"), ("C_IP_VER", 8, "I"),
                             ("C_SYSTEM_DOMAIN", 12, "s65"), ("C_IP", 77, "s65"), ("C_PORT", 144, "I"),
                             ("C_TERM_PORT", 148, "I"), ("C_SIGCOMP_PORT", 152, "I"), ("C_IPSEC_PORT", 156, "I"),
                             ("C_IP_V6", 160, "s65"), ("C_IP_MODE", 228, "I"), ("C_SYSTEM_DOMAIN_V6", 232, "s65")]),
    ("R_CSCF_OVLD_CONF", 108, [("VCID", 0, "B"), ("C_HOST_ID", 2, "H"), ("C_METHOD", 4, "I"), ("C_MAN_CPS", 8, "I"),
                               ("C_MAN_RPS", 12, "I"), ("C_MAN_CPU_MIN", 16, "I"), ("C_MAN_CPU_MAJ", 20, "I"),
                               ("C_MAN_CPU_CRI", 24, "I"), ("C_MAN_GAP_MIN", 28, "I"), ("C_MAN_GAP_MAJ", 32, "I"),
                               ("C_MAN_GAP_CRI", 36, "I"), ("C_DESCR", 40, "s65")]),
    ("R_CSCF_NUM_PLAN", 60, [("VCID", 0, "B"), ("C_NUMPLAN_IDX", 4, "I"), ("C_REQURI_NUM_TYPE", 8, "I"),
                             ("C_TO_HDR_NUM_TYPE", 12, "I"), ("C_COUNTRY_CODE", 16, "s11"),
                             ("C_TOLL_ACCESS_CODE", 27, "s11"), ("C_INTL_ACCESS_CODE", 38, "s11"),
                             ("C_VIDEO_ACCESS_CODE", 49, "s11")]),
    ("R_CSCF_HOME_DOMAIN", 140, [("VCID", 0, "B"), ("C_DOMAIN", 1, "s65"), ("C_DEF_AUTH_TYPE", 68, "I"),
                                 ("C_DOMAIN_SHM_IDX", 72, "H"), ("C_DESCR", 74, "s65")]),
    ("R_CSCF_DIA_PEER", 260, [("VCID", 0, "B"), ("C_SYS_TYPE", 4, "I"), ("C_IDENTITY", 8, "s65"),
                              ("C_REALM", 73, "s65"), ("C_PEER_TYPE", 140, "I"), ("C_IS_DEFAULT_ROUTING", 144, "I"),
                              ("C_IP", 148, "s65"), ("C_PORT", 216, "I"), ("C_IP_VER", 220, "I"),
                              ("C_PROTOCOL", 224, "I"), ("C_STATUS", 228, "I"), ("C_IS_DACT_BY_USER", 232, "I"),
                              ("C_DWR_RETRY_NUM", 236, "I"), ("C_TR_TIME", 240, "I"), ("C_AVPSELECT", 244, "I"),
                              ("C_USE_RESTORATION", 248, "I"), ("C_RESERVE1", 252, "I"), ("C_RESERVE2", 256, "I")]),
]


def main():
    with open(sys.argv[1], "rb") as f:
        buf = f.read()
    total = sum(size for _, size, _ in RECORDS)
    if len(buf) != total:
        print("file holds %d bytes, the records %d" % (len(buf), total))
        return 1
    at = 0
    for name, size, fields in RECORDS:
        out = [name]
        for field, off, kind in fields:
            if kind[0] == "s":
                raw = buf[at + off:at + off + int(kind[1:])]
                value = raw.split(b"\0", 1)[0].decode("ascii")
            else:
                value = struct.unpack_from("<" + kind, buf, at + off)[0]
            out.append("%s=%s" % (field, value))
        print(" ".join(out))
        at += size
    return 0


if __name__ == "__main__":
    sys.exit(main())
