#!/usr/bin/env python3
"""A release host on loopback for the update test: serves the files of a folder over HTTPS.

update-server.py FOLDER CERT KEY PORT_FILE GATE_FILE

Writes the port it listens on to PORT_FILE. Files under /gated/ are sent in two halves: the
second half only once GATE_FILE exists, so that a test can watch the download in progress.
"""
import os
import ssl
import sys
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

folder, cert, key, port_file, gate_file = sys.argv[1:6]


class Handler(BaseHTTPRequestHandler):
    def do_GET(self):
        name = self.path.split("?", 1)[0].lstrip("/")
        path = os.path.join(folder, name)
        if ".." in name.split("/") or not os.path.isfile(path):
            self.send_error(404)
            return
        with open(path, "rb") as f:
            body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if name.startswith("gated/"):
            half = len(body) // 2
            self.wfile.write(body[:half])
            self.wfile.flush()
            deadline = time.monotonic() + 60
            while not os.path.exists(gate_file) and time.monotonic() < deadline:
                time.sleep(0.05)
            body = body[half:]
        self.wfile.write(body)

    def log_message(self, format, *args):
        pass


server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
