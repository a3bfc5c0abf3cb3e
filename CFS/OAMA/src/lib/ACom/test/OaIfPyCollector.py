"""A collector written without any of the project's code: takes one
connection on 127.0.0.1:PORT, reports the first 44 bytes it receives and
whether more follow at once, then sends the bundle given in hex as one
TPKT frame and waits for a line on stdin."""
import socket
import struct
import sys

port = int(sys.argv[1])
bundle = bytes.fromhex(sys.argv[2])

srv = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
srv.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
srv.bind(("127.0.0.1", port))
srv.listen(1)
print("READY", flush=True)
conn, _ = srv.accept()
data = b""
while len(data) < 44:
    chunk = conn.recv(44 - len(data))
    if not chunk:
        break
    data += chunk
print("HEAD", data[:4].hex(), "WORDS", " ".join(str(w) for w in struct.unpack("<10I", data[4:44])), flush=True)
conn.settimeout(0.3)
try:
    extra = len(conn.recv(4096))
except socket.timeout:
    extra = 0
print("EXTRA", extra, flush=True)
conn.sendall(struct.pack(">BBH", 3, 0, len(bundle) + 4) + bundle)
print("SENT", flush=True)
sys.stdin.readline()
conn.close()
srv.close()
