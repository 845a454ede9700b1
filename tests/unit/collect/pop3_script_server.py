#!/usr/bin/python3
"""A POP3 server on loopback for the collector's tests, scripted per case.

Usage: pop3_script_server.py SCRIPT.json LOG

Prints its port on standard output, then serves until killed. Every connection and
every command line received is appended to LOG ("CONNECT", then each command as sent).
The mailbox lives for the life of the server: DELE marks a message and QUIT
removes the marked ones, so a run that ends without QUIT leaves them all in place.

The script (JSON) may hold:
  messages     list of {"uidl": text, "lines": [text, ...]}; "repeat": [line, count]
               adds the line count times after the lines (a large message)
  replies      {"COMMAND ARGS": "reply line"} overriding the reply to that exact command
               (the command's upper-case name alone, e.g. "PASS", matches any argument)
  extra        {"COMMAND ARGS": ["line", ...]} sent after the reply
  hang_on      command after whose reply the server stops answering (no reply at all)
  close_on     command at which the server closes the connection without a reply
  close_after  command after whose reply the server closes the connection
  tls          {"cert": PEM file, "key": PEM file}: the certificate for TLS
  implicit     true: TLS from the start (POP3 over TLS)
  stls         true: CAPA lists STLS and STLS starts TLS ("replies" may refuse it);
               without it CAPA lists no STLS
  hold_file    a path: the greeting waits until this file exists
"""
import json
import os
import socketserver
import ssl
import sys
import threading
import time

script = json.load(open(sys.argv[1]))
log_path = sys.argv[2]
lock = threading.Lock()
messages = [dict(m) for m in script.get("messages", [])]
for m in messages:
    if "repeat" in m:
        line, count = m.pop("repeat")
        m["lines"] = list(m["lines"]) + [line] * count
tls = None
if "tls" in script:
    tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    tls.load_cert_chain(script["tls"]["cert"], script["tls"]["key"])


def log(text):
    with lock:
        with open(log_path, "a") as f:
            f.write(text + "\n")


def override(table, line):
    if line in table:
        return table[line]
    name = line.split(" ", 1)[0].upper()
    return table.get(name)


class SocketWriter:
    def __init__(self, sock):
        self.sock = sock

    def write(self, data):
        self.sock.sendall(data)


class Session(socketserver.StreamRequestHandler):
    def send(self, line):
        self.wfile.write(line.encode("latin-1") + b"\r\n")

    # Starts TLS on the connection; False when the handshake failed (logged).
    def start_tls(self):
        try:
            sock = tls.wrap_socket(self.request, server_side=True)
        except (ssl.SSLError, OSError) as e:
            log("TLS FAILED " + type(e).__name__)
            return False
        log("TLS")
        self.rfile = sock.makefile("rb")
        self.wfile = SocketWriter(sock)
        return True

    def handle(self):
        log("CONNECT")
        if script.get("implicit") and not self.start_tls():
            return
        hold = script.get("hold_file")
        while hold and not os.path.exists(hold):
            time.sleep(0.05)
        self.send(script.get("greeting", "+OK scripted POP3 ready"))
        self.serve(set())

    def serve(self, marked):
        while True:
            raw = self.rfile.readline()
            if not raw:
                return
            line = raw.decode("latin-1").rstrip("\r\n")
            log(line)
            if script.get("close_on") == line:
                return
            reply = override(script.get("replies", {}), line)
            name, _, arg = line.partition(" ")
            name = name.upper()
            with lock:
                live = [m for m in messages]
            if reply is not None:
                self.send(reply)
            elif name in ("USER", "PASS", "NOOP"):
                self.send("+OK")
            elif name == "CAPA":
                self.send("+OK capabilities")
                for capability in (["STLS"] if script.get("stls") else []) + ["UIDL", "."]:
                    self.send(capability)
            elif name == "STLS" and script.get("stls"):
                self.send("+OK begin TLS")
                if not self.start_tls():
                    return
            elif name == "STAT":
                self.send("+OK %d %d" % (len(live), sum(self.size(m) for m in live)))
            elif name in ("LIST", "UIDL", "RETR", "DELE"):
                m = self.message(live, arg)
                if m is None:
                    self.send("-ERR no such message")
                elif name == "LIST":
                    self.send("+OK %s %d" % (arg, self.size(m)))
                elif name == "UIDL":
                    self.send("+OK %s %s" % (arg, m["uidl"]))
                elif name == "DELE":
                    marked.add(m["uidl"])
                    self.send("+OK marked")
                else:
                    self.send("+OK %d octets" % self.size(m))
                    for body in m["lines"]:
                        self.send("." + body if body.startswith(".") else body)
                    self.send(".")
            elif name == "QUIT":
                with lock:
                    messages[:] = [m for m in messages if m["uidl"] not in marked]
                self.send("+OK bye")
                return
            else:
                self.send("-ERR unknown command")
            for extra in override(script.get("extra", {}), line) or []:
                self.send(extra)
            if script.get("close_after") == line:
                return
            if script.get("hang_on") == line:
                while self.rfile.readline():
                    pass
                return

    @staticmethod
    def size(m):
        return sum(len(body) + 2 for body in m["lines"])

    @staticmethod
    def message(live, arg):
        try:
            n = int(arg)
        except ValueError:
            return None
        return live[n - 1] if 1 <= n <= len(live) else None


class Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


server = Server(("127.0.0.1", 0), Session)
print(server.server_address[1], flush=True)
server.serve_forever()
