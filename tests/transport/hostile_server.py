#!/usr/bin/env python3
"""A TLS server on loopback that answers HTTP requests in hostile ways, for
the Windows client's tests (run outside Wine, as a CTest fixture).

    hostile_server.py start DIR CERT KEY    serves in the background
    hostile_server.py stop DIR

The server listens on a free port of 127.0.0.1 and writes it to DIR/port;
every request line it reads is appended to DIR/requests as
"CONNECTION PATH?QUERY". The path picks the answer:
    /silent     none, ever
    /trickle    a response head, one byte every 300 ms, without end
    /endless    a status line, then header lines as fast as they go
    /drop-once  on a connection that served a request before: the request is
                read and the connection closed without an answer; otherwise
                as /ok
    /ok         200 with a short body; the connection is kept
A kept connection idle for 1 s is closed, as servers close idle connections.
"""
import os
import signal
import socket
import ssl
import sys
import threading
import time

IDLE_LIMIT_S = 1.0


class Log:
    def __init__(self, path):
        self.path = path
        self.lock = threading.Lock()

    def add(self, line):
        with self.lock:
            with open(self.path, "a") as f:
                f.write(line + "\n")


def read_request(conn, pending):
    """One request's line from conn (after the bytes in pending), its body
    skipped; None when the connection ends or stays idle too long."""
    data = pending[0]
    while b"\r\n\r\n" not in data:
        try:
            chunk = conn.recv(4096)
        except (socket.timeout, OSError, ssl.SSLError):
            return None
        if not chunk or len(data) > 65536:
            return None
        data += chunk
    head, _, rest = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value.strip() or 0)
    while len(rest) < length:
        try:
            chunk = conn.recv(4096)
        except (socket.timeout, OSError, ssl.SSLError):
            return None
        if not chunk:
            return None
        rest += chunk
    pending[0] = rest[length:]
    return head.split(b"\r\n")[0].decode("latin-1")


def serve(conn, number, log):
    pending = [b""]
    served = 0
    while True:
        conn.settimeout(IDLE_LIMIT_S)
        line = read_request(conn, pending)
        if line is None:
            return
        conn.settimeout(None)
        parts = line.split(" ")
        target = parts[1] if len(parts) > 1 else "/"
        path = target.split("?")[0]
        log.add("%d %s" % (number, target))
        if path == "/silent":
            while conn.recv(4096):
                pass
            return
        if path == "/trickle":
            for byte in b"HTTP/1.1 200 OK\r\nX-Slow: " + b"a" * 1000000:
                conn.sendall(bytes([byte]))
                time.sleep(0.3)
            return
        if path == "/endless":
            conn.sendall(b"HTTP/1.1 200 OK\r\n")
            block = (b"X-Pad: " + b"p" * 100 + b"\r\n") * 100
            while True:
                conn.sendall(block)
        if path == "/drop-once" and served > 0:
            return
        conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\nConnection: keep-alive\r\n\r\nok")
        served += 1


def run(folder, cert, key):
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    log = Log(os.path.join(folder, "requests"))
    with open(os.path.join(folder, "port.tmp"), "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.replace(os.path.join(folder, "port.tmp"), os.path.join(folder, "port"))
    number = 0
    while True:
        raw, _ = listener.accept()
        number += 1

        def handle(raw=raw, number=number):
            try:
                raw.settimeout(10)
                conn = context.wrap_socket(raw, server_side=True)
            except (OSError, ssl.SSLError):
                raw.close()
                return
            try:
                serve(conn, number, log)
            except (OSError, ssl.SSLError):
                pass
            finally:
                try:
                    conn.close()
                except OSError:
                    pass

        threading.Thread(target=handle, daemon=True).start()


def stop(folder):
    try:
        with open(os.path.join(folder, "pid")) as f:
            pid = int(f.read())
        os.remove(os.path.join(folder, "pid"))
        os.kill(pid, signal.SIGTERM)
    except (OSError, ValueError):
        pass


def start(folder, cert, key):
    stop(folder)
    os.makedirs(folder, exist_ok=True)
    for name in ("port", "requests"):
        try:
            os.remove(os.path.join(folder, name))
        except OSError:
            pass
    pid = os.fork()
    if pid == 0:
        # Detached from the caller's session and output, so that CTest does
        # not wait for it.
        os.setsid()
        null = os.open(os.devnull, os.O_RDWR)
        for fd in (0, 1, 2):
            os.dup2(null, fd)
        try:
            run(folder, cert, key)
        finally:
            os._exit(1)
    with open(os.path.join(folder, "pid"), "w") as f:
        f.write(str(pid))
    for _ in range(200):
        if os.path.exists(os.path.join(folder, "port")):
            return 0
        time.sleep(0.05)
    stop(folder)
    print("the hostile server did not start", file=sys.stderr)
    return 1


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "start":
        sys.exit(start(sys.argv[2], sys.argv[3], sys.argv[4]))
    if len(sys.argv) == 3 and sys.argv[1] == "stop":
        stop(sys.argv[2])
        sys.exit(0)
    print(__doc__, file=sys.stderr)
    sys.exit(2)
