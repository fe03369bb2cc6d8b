#!/usr/bin/env python3
"""HTTP(S) peer of the import tests, on loopback.

Serves the files below --root. Besides:
  /private/...           needs Basic authentication with --user and --password
  /redirect?to=URL       answers 302 with Location URL
  /redirect-loop         answers 302 with Location /redirect-loop
  /echo-authorization    answers with the Authorization header it received, or "none"
  /stall                 announces 1000 bytes, sends 10 and then nothing
  /cut                   announces 200000 bytes, sends 100000 and closes the connection
  /unsized               sends its body without a Content-Length
  /endless               sends bytes without a Content-Length until the client hangs up
                         (also as the folder /endless/)
  /endless-sized         the same, announcing a Content-Length of 2**62 bytes
                         (both give up by themselves after ENDLESS_SECONDS)
  /loop/..., any depth   a folder listing (Unix LIST text) holding a folder "loop" and a.jpg
  /twoloops/..., any depth   after 40 ms, a folder listing holding two folders "x" and "y"
                         (two links to the folder itself, as a listing shows them) and a.jpg
  /fanout/..., any depth  a folder listing holding FANOUT_WIDTH folders and a.jpg down to
                         FANOUT_DEPTH folders below /fanout/, and FANOUT_WIDTH files there
  a path ending in "/"   the file ".listing" of that folder, as text (a folder listing)
  PUT /m2m/uploadcert    records the request in --state/upload-requests (one JSON line each)
                         and answers from --state/upload-reply: its first line the status
                         ("stall": no answer), the rest the body.
Prints "PORT <n>" once it listens; "BIND-ERROR <errno>" and exit status 3 when it cannot.
"""
import argparse
import base64
import http.server
import json
import os
import socket
import ssl
import sys
import time
import urllib.parse

LOOP_LISTING = (b"drwxr-xr-x 2 user group 4096 Jan 5 2019 loop\r\n"
                b"-rw-r--r-- 1 user group 3 Jan 5 2019 a.jpg\r\n")
# A sender without end still stops by itself, long after any test has hung up.
ENDLESS_SECONDS = 600
ENDLESS_CHUNK = b"\xff" * 65536

TWO_LOOPS_LISTING = (b"drwxr-xr-x 2 user group 4096 Jan 5 2019 x\r\n"
                     b"drwxr-xr-x 2 user group 4096 Jan 5 2019 y\r\n"
                     b"-rw-r--r-- 1 user group 3 Jan 5 2019 a.jpg\r\n")

FANOUT_WIDTH = 1000
FANOUT_DEPTH = 30
FANOUT_LISTING = b"".join(b"drwxr-xr-x 2 user group 4096 Jan 5 2019 f%d\r\n" % i for i in range(FANOUT_WIDTH))
LEAF_LISTING = b"".join(b"-rw-r--r-- 1 user group 3 Jan 5 2019 a%d.jpg\r\n" % i for i in range(FANOUT_WIDTH))


def make_handler(options):
    class Handler(http.server.SimpleHTTPRequestHandler):
        protocol_version = "HTTP/1.0"

        def __init__(self, *args, **kwargs):
            super().__init__(*args, directory=options.root, **kwargs)

        def log_message(self, format, *args):
            sys.stderr.write("%s\n" % (format % args))

        def reply(self, status, body, headers=()):
            self.send_response(status)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            if self.command != "HEAD":
                self.wfile.write(body)

        def authorised(self):
            expected = "Basic " + base64.b64encode(
                ("%s:%s" % (options.user, options.password)).encode()).decode()
            return self.headers.get("Authorization") == expected

        def do_GET(self):
            parsed = urllib.parse.urlsplit(self.path)
            path = parsed.path
            if path.startswith("/private/") and not self.authorised():
                return self.reply(401, b"login", [("WWW-Authenticate", 'Basic realm="calvora"')])
            if path == "/redirect":
                target = urllib.parse.parse_qs(parsed.query)["to"][0]
                return self.reply(302, b"moved", [("Location", target)])
            if path == "/redirect-loop":
                return self.reply(302, b"again", [("Location", "/redirect-loop")])
            if path == "/echo-authorization":
                return self.reply(200, self.headers.get("Authorization", "none").encode())
            if path == "/stall":
                self.send_response(200)
                self.send_header("Content-Length", "1000")
                self.end_headers()
                self.wfile.write(b"0123456789")
                self.wfile.flush()
                time.sleep(60)
                return
            if path == "/cut":
                self.send_response(200)
                self.send_header("Content-Length", "200000")
                self.end_headers()
                self.wfile.write(b"c" * 100000)
                self.wfile.flush()
                self.close_connection = True
                return
            if path == "/unsized":
                self.send_response(200)
                self.end_headers()
                self.wfile.write(b"x" * 5000)
                return
            if path.rstrip("/") in ("/endless", "/endless-sized"):
                self.send_response(200)
                if path.startswith("/endless-sized"):
                    self.send_header("Content-Length", str(2 ** 62))
                self.end_headers()
                deadline = time.monotonic() + ENDLESS_SECONDS
                try:
                    while time.monotonic() < deadline:
                        self.wfile.write(ENDLESS_CHUNK)
                except OSError:
                    pass  # the client hung up
                self.close_connection = True
                return
            if path.startswith("/loop/"):
                return self.reply(200, LOOP_LISTING)
            if path.startswith("/twoloops/"):
                time.sleep(0.04)
                return self.reply(200, TWO_LOOPS_LISTING)
            if path.startswith("/fanout/"):
                depth = len([part for part in path.split("/") if part]) - 1
                if depth < FANOUT_DEPTH:
                    return self.reply(200, FANOUT_LISTING + b"-rw-r--r-- 1 user group 3 Jan 5 2019 a.jpg\r\n")
                return self.reply(200, LEAF_LISTING)
            if path.endswith("/"):
                listing = os.path.join(self.translate_path(path), ".listing")
                if os.path.isfile(listing):
                    with open(listing, "rb") as f:
                        return self.reply(200, f.read())
                return self.reply(404, b"no listing")
            return super().do_GET()

        def do_PUT(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length) if length > 0 else b""
            record = {
                "method": self.command,
                "path": self.path,
                "version": self.request_version,
                "contentLength": self.headers.get("Content-Length"),
                "body": body.hex(),
            }
            with open(os.path.join(options.state, "upload-requests"), "a") as f:
                f.write(json.dumps(record) + "\n")
            if self.path != "/m2m/uploadcert":
                return self.reply(404, b"not here")
            status, text = "200", "OK:newcertreceived\n"
            reply_file = os.path.join(options.state, "upload-reply")
            if os.path.isfile(reply_file):
                with open(reply_file, "rb") as f:
                    status, _, text = f.read().decode("latin-1").partition("\n")
            if status == "stall":
                time.sleep(60)
                return
            self.reply(int(status), text.encode("latin-1"))

    return Handler


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler):
        if ":" in address[0]:
            self.address_family = socket.AF_INET6
        super().__init__(address, handler)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--bind", default="127.0.0.1")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--user", default="user")
    parser.add_argument("--password", default="password")
    parser.add_argument("--tls-cert")
    parser.add_argument("--tls-key")
    options = parser.parse_args()
    try:
        server = Server((options.bind, options.port), make_handler(options))
    except OSError as error:
        print("BIND-ERROR %d" % error.errno, flush=True)
        sys.exit(3)
    if options.tls_cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(options.tls_cert, options.tls_key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
