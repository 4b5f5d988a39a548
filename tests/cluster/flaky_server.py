#!/usr/bin/env python3
"""A file server on 127.0.0.1 that is unavailable (503) the first time each file is asked for,
as a busy object store is: the cluster test's input that fails for a reason that may pass.
Usage: flaky_server.py FOLDER PORT_FILE; writes the port it listens on to PORT_FILE, serves until
it is stopped, and logs each request with its answer on standard error."""
import http.server
import os
import sys
import threading

folder, port_file = sys.argv[1], sys.argv[2]
seen = set()
lock = threading.Lock()


class Handler(http.server.SimpleHTTPRequestHandler):
    def __init__(self, *args, **kwargs):
        super().__init__(*args, directory=folder, **kwargs)

    def do_GET(self):
        with lock:
            first = self.path not in seen
            seen.add(self.path)
        if first:
            self.send_error(503, "busy, try again later")
            return
        super().do_GET()


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.server_address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever()
