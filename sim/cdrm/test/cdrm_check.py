#!/usr/bin/env python3
"""Holds cdrm-sim's JSON lines against the layout description.

  cdrm_check.py LAYOUT_DIR JSON_FILE DUMP_FILE

JSON_FILE: the stand-in's records, one JSON object a line. DUMP_FILE: its
standard output with --dump-hex; the "HEX rx" lines (after their time
stamp) of charging records of the record's length are taken in order, one per JSON line. Each dumped
record is decoded by CscfMsgLayout.py (in LAYOUT_DIR) and every field it
names must hold the same value under the same name in the JSON line.
Prints "agree records=N fields=M" and exits 0, or one line per difference
and exits 1."""
import json
import sys

RECORD = "CSCF_ChargingInfo_NF"
MSG_ID = "0x03950e2a"


def at_path(obj, label):
    """The value of a layout label ("a.b[2].c") in the JSON object."""
    for part in label.split("."):
        index = None
        if part.endswith("]"):
            part, index = part[:-1].split("[")
        obj = obj[part]
        if index is not None:
            obj = obj[int(index)]
    return obj


def main():
    if len(sys.argv) != 4:
        print(__doc__)
        return 2
    sys.path.insert(0, sys.argv[1])
    import CscfMsgLayout as layout

    size = layout.record_size(RECORD)
    with open(sys.argv[2], encoding="utf-8") as f:
        records = [json.loads(line) for line in f]
    dumps = []
    with open(sys.argv[3], encoding="utf-8") as f:
        for line in f:
            words = line.split()
            if "HEX" not in words:
                continue
            words = words[words.index("HEX"):]
            if len(words) == 5 and words[:3] == ["HEX", "rx", "id=" + MSG_ID] and words[3] == "len=%d" % size:
                dumps.append(bytes.fromhex(words[4][len("data="):]))
    if len(dumps) != len(records):
        print("dumps=%d records=%d" % (len(dumps), len(records)))
        return 1
    bad = fields = 0
    for n, (buf, rec) in enumerate(zip(dumps, records)):
        out = []
        layout.decode(RECORD, buf, 0, "", out)
        for item in out:
            label, want = item.split("=", 1)
            fields += 1
            try:
                got = at_path(rec, label)
            except (KeyError, IndexError, TypeError):
                print("record %d: %s missing" % (n, label))
                bad += 1
                continue
            if str(got) != want:
                print("record %d: %s json=%r layout=%r" % (n, label, got, want))
                bad += 1
    if bad:
        return 1
    print("agree records=%d fields=%d" % (len(records), fields))
    return 0


if __name__ == "__main__":
    sys.exit(main())
