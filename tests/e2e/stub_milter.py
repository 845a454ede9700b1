"""A mail filter on a loopback port that speaks the milter protocol over a raw socket
and does, at the end of each message, what its `action` says. It answers every step
(no step left out), keeps what it was told per connection, and can hang or close."""
import socket
import struct
import threading


def packet(code, data=b""):
    return struct.pack(">I", len(data) + 1) + code + data


def strings(*texts):
    return b"".join(t.encode() + b"\0" for t in texts)


# What each action sends at the end of the body: the changes, then the final answer.
ACTIONS = {
    "accept": [packet(b"a")],
    "continue": [packet(b"c")],
    "reject": [packet(b"r")],
    "tempfail": [packet(b"t")],
    "replycode": [packet(b"y", strings("554 5.7.1 Stub says no"))],
    "discard": [packet(b"d")],
    "quarantine": [packet(b"q", strings("stub quarantine")), packet(b"c")],
    "addheader": [packet(b"h", strings("X-Stub", "added")), packet(b"c")],
    "insheader": [packet(b"i", struct.pack(">I", 0) + strings("X-Stub-First", "inserted")), packet(b"c")],
    "chgheader": [packet(b"m", struct.pack(">I", 1) + strings("Subject", "changed by stub")), packet(b"c")],
    "delheader": [packet(b"m", struct.pack(">I", 1) + strings("Subject", "")), packet(b"c")],
    "replbody": [packet(b"b", b"Replaced body.\r\n"), packet(b"c")],
}


class StubMilter:
    """On a free loopback port, or on a local socket at unix_path."""

    def __init__(self, unix_path=None):
        self.action = "accept"
        self.connections = []  # per connection: {"macros": {...}, "headers": [...], "body": b"", "steps": ""}
        self.unix_path = unix_path
        self.sock = socket.socket(socket.AF_UNIX if unix_path else socket.AF_INET)
        self.sock.bind(str(unix_path) if unix_path else ("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = None if unix_path else self.sock.getsockname()[1]
        self.stopped = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def address(self):
        return f"unix:{self.unix_path}" if self.unix_path else f"inet:127.0.0.1:{self.port}"

    def close(self):
        self.stopped.set()
        self.sock.close()

    def _accept(self):
        while not self.stopped.is_set():
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self._serve, args=(conn, self.action), daemon=True).start()

    @staticmethod
    def _read(conn, size):
        data = b""
        while len(data) < size:
            chunk = conn.recv(size - len(data))
            if not chunk:
                raise EOFError
            data += chunk
        return data

    def _serve(self, conn, action):
        seen = {"macros": {}, "headers": [], "body": b"", "steps": ""}
        self.connections.append(seen)
        try:
            with conn:
                while True:
                    length = struct.unpack(">I", self._read(conn, 4))[0]
                    body = self._read(conn, length)
                    code, data = body[:1], body[1:]
                    seen["steps"] += code.decode()
                    if code == b"O":
                        conn.sendall(packet(b"O", struct.pack(">III", 6, 0x33, 0)))
                    elif code == b"D":
                        parts = data[1:].split(b"\0")
                        for name, value in zip(parts[0::2], parts[1::2]):
                            seen["macros"][name.decode()] = value.decode()
                    elif code == b"C" and action == "close":
                        return
                    elif code == b"L":
                        name, value = data.split(b"\0")[:2]
                        seen["headers"].append((name.decode(), value.decode()))
                        conn.sendall(packet(b"c"))
                    elif code == b"B":
                        seen["body"] += data
                        conn.sendall(packet(b"c"))
                    elif code == b"E":
                        if action == "hang":
                            self.stopped.wait(30)
                            return
                        for reply in ACTIONS[action]:
                            conn.sendall(reply)
                    elif code == b"Q":
                        return
                    else:
                        conn.sendall(packet(b"c"))
        except (EOFError, OSError):
            return
