#!/usr/bin/python3
"""A loopback HTTP (and optionally HTTPS) server for the SOAP monitor tests.

Usage: soap_test_server.py PORTFILE [CERTFILE KEYFILE]

It listens on three ports of 127.0.0.1 chosen by the system: a control port, an HTTP port and,
when a certificate is given, an HTTPS port. The line "CONTROL HTTP HTTPS" (0 for no HTTPS) is
written to PORTFILE (by rename, so that a reader sees all of it or nothing).

The test that started it connects to the control port and keeps that connection: when it
closes (the test ended, crashed or was killed) the server exits. It also exits after a fixed
lifetime, so that nothing outlives a test run by long.

Control commands, one line each, answered with one line (and data where said):
  PUT path mode status length\\n<length bytes>   what GET and POST of path answer. Modes:
      normal  the whole answer at once
      split   half, a pause of 1.5 s, the rest
      stall   half, then nothing until the test ends the connection or 60 s
      silent  reads the request and answers nothing (60 s at most)
      big     an answer of `length` bytes made here ('<a>' then blanks); no data follows
      length  the data with the Content-Length given as the command's sixth word (a cut-off
              or over-long body)
      chunked, chunkedcut   the data in chunks of 7 bytes, with the last chunk (or without it,
              cut off)
      nothttp the data alone, without any status line or headers
      redirect  `status` with the data as Location
      chain   `status` with Location path + "/n"; answers every path below path too (an
              endless chain)
      endless, endlesschunked   a body without end (no Content-Length, or chunked): 1 KiB
              (or as many bytes as the sixth word says) every 20 ms until the client goes
              (60 s at most)
      trickle the data as the body, one byte every 200 ms
      trickleheaders  a status line, then one byte of a header line every 200 ms, never done
  Bodies of the streaming modes log "END path ms" when the client went, ms after the request.
  LOG                     -> "n" then n lines "METHOD path SOAPAction" of the requests seen
                             (and the END lines of streaming answers)
  LAST path               -> "length" then the body of the latest POST to path
  CLEAR                   forgets the log
Unknown paths answer 404.
"""
import os
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

LIFETIME_S = 600
HANG_S = 60

lock = threading.Lock()
answers = {}  # path -> (mode, status, body)
log = []
last_post = {}
ending = threading.Event()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, fmt, *args):
        pass

    def _answer(self, method):
        body = b""
        length = int(self.headers.get("Content-Length", "0") or "0")
        if length:
            body = self.rfile.read(length)
        started = time.monotonic()
        with lock:
            log.append("%s %s %s" % (method, self.path, self.headers.get("SOAPAction", "")))
            if method == "POST":
                last_post[self.path] = body
            entry = answers.get(self.path)
            if entry is None:
                for prefix, value in answers.items():
                    if value[0] == "chain" and self.path.startswith(prefix + "/"):
                        entry = value
                        break
        if entry is None:
            self.send_response(404)
            self.send_header("Connection", "close")
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        mode, status, data, declared = entry
        if mode in ("redirect", "chain"):
            location = data.decode("latin-1") if mode == "redirect" else self.path + "/n"
            self.send_response(status)
            self.send_header("Location", location)
            self.send_header("Connection", "close")
            self.send_header("Content-Length", "0")
            self.end_headers()
            self.close_connection = True
            return
        if mode in ("chunked", "chunkedcut"):
            self.send_response(status)
            self.send_header("Connection", "close")
            self.send_header("Content-Type", "text/xml")
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            out = b"".join(b"%x\r\n%s\r\n" % (len(data[i:i + 7]), data[i:i + 7]) for i in range(0, len(data), 7))
            self.wfile.write(out + (b"0\r\n\r\n" if mode == "chunked" else b""))
            self.close_connection = True
            return
        if mode == "nothttp":
            self.wfile.write(data)
            self.close_connection = True
            return
        if mode in ("endless", "endlesschunked", "trickle", "trickleheaders"):
            self._stream(mode, status, data, started, declared)
            return
        if mode == "silent":
            ending.wait(HANG_S)
            self.close_connection = True
            return
        if mode == "big":
            size = len(data)
            self.send_response(status)
            self.send_header("Connection", "close")
            self.send_header("Content-Type", "text/xml")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            chunk = b"<a>" + b" " * 65533
            sent = 0
            try:
                while sent < size:
                    part = chunk[: min(len(chunk), size - sent)]
                    self.wfile.write(part)
                    sent += len(part)
            except OSError:
                pass
            self.close_connection = True
            return
        self.send_response(status)
        # Every answer ends its connection, and says so: a client then never sends the next
        # request on a connection that this server is closing.
        self.send_header("Connection", "close")
        self.send_header("Content-Type", "text/xml; charset=utf-8")
        self.send_header("Content-Length", str(declared if mode == "length" else len(data)))
        self.end_headers()
        try:
            if mode in ("normal", "length"):
                self.wfile.write(data)
            else:
                half = len(data) // 2
                self.wfile.write(data[:half])
                self.wfile.flush()
                if mode == "split":
                    time.sleep(1.5)
                    self.wfile.write(data[half:])
                else:  # stall
                    ending.wait(HANG_S)
        except OSError:
            pass
        self.close_connection = True

    def _stream(self, mode, status, data, started, piece_size):
        w = self.wfile
        try:
            if mode == "trickleheaders":
                w.write(b"HTTP/1.1 200 OK\r\nX-Slow: ")
            else:
                w.write(b"HTTP/1.1 %d OK\r\nConnection: close\r\nContent-Type: text/xml\r\n" % status)
                if mode == "endlesschunked":
                    w.write(b"Transfer-Encoding: chunked\r\n\r\n")
                elif mode == "trickle":
                    w.write(b"Content-Length: %d\r\n\r\n" % len(data))
                else:
                    w.write(b"\r\n")
            w.flush()
            piece = b"<a>" + b" " * ((piece_size or 1024) - 3)
            sent = 0
            while not ending.is_set() and time.monotonic() - started < HANG_S:
                if mode == "endless":
                    w.write(piece)
                elif mode == "endlesschunked":
                    w.write(b"%x\r\n%s\r\n" % (len(piece), piece))
                elif mode == "trickleheaders":
                    w.write(b"a")
                elif sent < len(data):
                    w.write(data[sent:sent + 1])
                    sent += 1
                else:
                    break
                w.flush()
                ending.wait(0.02 if mode.startswith("endless") else 0.2)
            if mode == "trickle" and sent == len(data):
                # Done: wait for the client to close, as the other modes.
                self.connection.settimeout(HANG_S)
                self.connection.recv(1)
        except OSError:
            pass
        with lock:
            log.append("END %s %d" % (self.path, int((time.monotonic() - started) * 1000)))
        self.close_connection = True

    def do_GET(self):
        self._answer("GET")

    def do_POST(self):
        self._answer("POST")


def read_line(f):
    line = f.readline()
    if not line:
        raise EOFError
    return line.decode("latin-1").rstrip("\r\n")


def control(conn):
    f = conn.makefile("rwb")
    try:
        while True:
            words = read_line(f).split(" ")
            cmd = words[0]
            if cmd == "PUT":
                path, mode, status, length = words[1], words[2], int(words[3]), int(words[4])
                declared = int(words[5]) if len(words) > 5 else 0
                data = b"\0" * length if mode == "big" else f.read(length)
                with lock:
                    answers[path] = (mode, status, data, declared)
                f.write(b"ok\n")
            elif cmd == "LOG":
                with lock:
                    lines = list(log)
                f.write(("%d\n" % len(lines)).encode())
                for line in lines:
                    f.write(line.encode("latin-1", "replace") + b"\n")
            elif cmd == "LAST":
                with lock:
                    body = last_post.get(words[1], b"")
                f.write(("%d\n" % len(body)).encode() + body)
            elif cmd == "CLEAR":
                with lock:
                    log.clear()
                f.write(b"ok\n")
            else:
                f.write(b"error\n")
            f.flush()
    except (EOFError, OSError, ValueError, IndexError):
        pass
    finally:
        ending.set()
        os._exit(0)


def serve(server):
    server.serve_forever(poll_interval=0.2)


def main():
    portfile = sys.argv[1]
    ctl = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    ctl.bind(("127.0.0.1", 0))
    ctl.listen(1)
    ctl.settimeout(60)

    http = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    http.daemon_threads = True
    threading.Thread(target=serve, args=(http,), daemon=True).start()

    https_port = 0
    if len(sys.argv) >= 4:
        tls = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        tls.daemon_threads = True
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(sys.argv[2], sys.argv[3])
        tls.socket = context.wrap_socket(tls.socket, server_side=True)
        https_port = tls.server_address[1]
        threading.Thread(target=serve, args=(tls,), daemon=True).start()

    tmp = portfile + ".tmp"
    with open(tmp, "w") as f:
        f.write("%d %d %d\n" % (ctl.getsockname()[1], http.server_address[1], https_port))
    os.rename(tmp, portfile)

    threading.Timer(LIFETIME_S, lambda: os._exit(0)).start()
    try:
        conn, _ = ctl.accept()
    except OSError:
        os._exit(0)
    ctl.close()
    control(conn)


if __name__ == "__main__":
    main()
