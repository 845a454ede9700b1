#!/usr/bin/python3
"""An HTTP server on loopback standing in for the domain direct web service.

Usage: http_script_server.py STATUS BODY LOG

Prints its port on standard output, then answers every GET with STATUS and BODY and
appends the request line's target and the User-Agent header to LOG, one line each.
"""
import http.server
import sys

status, body, log_path = int(sys.argv[1]), sys.argv[2].encode(), sys.argv[3]


class Handler(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        with open(log_path, "a") as log:
            log.write(self.path + "\n")
            log.write(self.headers.get("User-Agent", "") + "\n")
        self.send_response(status)
        self.send_header("Content-Type", "text/html")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
