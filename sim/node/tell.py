#!/usr/bin/env python3
"""Tells a SIPp peer waiting inside a call to go on: an OPTIONS of that
call sent straight to it.

    tell.py MESSAGE_FILE PORT

The call is the one whose Call-ID the peer's message file (SIPp's
-message_file) names first.
"""
import re
import socket
import sys


def main():
    text = open(sys.argv[1], errors="replace").read()
    m = re.search(r"^Call-ID:\s*(\S+)", text, flags=re.M | re.I)
    if not m:
        print("no Call-ID in " + sys.argv[1], file=sys.stderr)
        return 1
    port = int(sys.argv[2])
    msg = ("OPTIONS sip:peer@127.0.0.1:%d SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 127.0.0.1:9;branch=z9hG4bKtell\r\n"
           "From: <sip:run@127.0.0.1>;tag=run\r\nTo: <sip:peer@127.0.0.1>\r\n"
           "Call-ID: %s\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n" % (port, m.group(1)))
    socket.socket(socket.AF_INET, socket.SOCK_DGRAM).sendto(msg.encode(), ("127.0.0.1", port))
    return 0


if __name__ == "__main__":
    sys.exit(main())
