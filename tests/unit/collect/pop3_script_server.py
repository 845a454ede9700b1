#!/usr/bin/python3
"""A POP3 server on loopback for the collector's tests, scripted per case.

Usage: pop3_script_server.py SCRIPT.json LOG

Prints its port on standard output, then serves until killed. Every connection and
every command line received is appended to LOG ("CONNECT", then each command as sent).
The mailbox lives for the life of the server: DELE marks a message and QUIT
removes the marked ones, so a run that ends without QUIT leaves them all in place.

The script (JSON) may hold:
  messages     list of {"uidl": text, "lines": [text, ...]}
  replies      {"COMMAND ARGS": "reply line"} overriding the reply to that exact command
               (the command's upper-case name alone, e.g. "PASS", matches any argument)
  extra        {"COMMAND ARGS": ["line", ...]} sent after the reply
  hang_on      command after whose reply the server stops answering (no reply at all)
  close_on     command at which the server closes the connection without a reply
  hold_file    a path: the greeting waits until this file exists
"""
import json
import os
import socketserver
import sys
import threading
import time

script = json.load(open(sys.argv[1]))
log_path = sys.argv[2]
lock = threading.Lock()
messages = [dict(m) for m in script.get("messages", [])]


def log(text):
    with lock:
        with open(log_path, "a") as f:
            f.write(text + "\n")


def override(table, line):
    if line in table:
        return table[line]
    name = line.split(" ", 1)[0].upper()
    return table.get(name)


class Session(socketserver.StreamRequestHandler):
    def send(self, line):
        self.wfile.write(line.encode("latin-1") + b"\r\n")

    def handle(self):
        log("CONNECT")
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
