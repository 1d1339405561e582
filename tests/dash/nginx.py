#!/usr/bin/env python3
"""nginx on loopback standing for several web servers, one port per host.

Config, pid, logs and temporary paths all live in one private directory; the server runs in
the foreground as a child of the caller and is always stopped when the `with` block ends.
The access log is tab-separated so that tests can list the requests each host received.
"""

import os
import shutil
import signal
import socket
import subprocess
import time
from dataclasses import dataclass
from typing import Dict, List, Optional

START_TIMEOUT = 15.0


def free_ports(count: int) -> List[int]:
    """Ports that were free a moment ago on 127.0.0.1 (the kernel picks them)."""
    sockets, ports = [], []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
            ports.append(s.getsockname()[1])
    finally:
        for s in sockets:
            s.close()
    return ports


def _die_with_parent() -> None:
    """Runs in the child before exec: a server must not outlive a caller that was killed."""
    try:
        import ctypes
        PR_SET_PDEATHSIG = 1
        ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    except (OSError, AttributeError):
        pass


@dataclass
class Request:
    port: int
    method: str
    uri: str  # as the client wrote it (percent-escapes kept)
    status: int
    body_bytes: int


class Nginx:
    """Serves each document root on its own 127.0.0.1 port.

    limit_rate (bytes per second and connection), when given, slows every response down so
    that a client can be interrupted in the middle of a transfer.
    """

    def __init__(self, workdir: str, roots: Dict[int, str], limit_rate: Optional[int] = None):
        self.workdir = workdir
        self.roots = roots
        self.limit_rate = limit_rate
        self.access_log = os.path.join(workdir, "access.log")
        self.error_log = os.path.join(workdir, "error.log")
        self.process: Optional[subprocess.Popen] = None

    def config(self) -> str:
        d = self.workdir
        servers = []
        for port, root in self.roots.items():
            rate = "      limit_rate %d;\n" % self.limit_rate if self.limit_rate else ""
            servers.append(
                "  server {\n"
                "    listen 127.0.0.1:%d;\n"
                "    server_name localhost;\n"
                "    root \"%s\";\n"
                "    location / {\n%s    }\n"
                "  }\n" % (port, root, rate)
            )
        return (
            "daemon off;\n"
            "master_process off;\n"
            "worker_processes 1;\n"
            "pid \"%(d)s/nginx.pid\";\n"
            "error_log \"%(d)s/error.log\" warn;\n"
            "events { worker_connections 512; }\n"
            "http {\n"
            "  types { application/dash+xml mpd; video/mp4 mp4 m4s; application/xml xml; }\n"
            "  default_type application/octet-stream;\n"
            "  sendfile on;\n"
            "  keepalive_requests 10000;\n"
            "  log_format e2e '$server_port\\t$request_method\\t$request_uri\\t$status\\t$body_bytes_sent';\n"
            "  access_log \"%(d)s/access.log\" e2e;\n"
            "  client_body_temp_path \"%(d)s/client_body\";\n"
            "  proxy_temp_path \"%(d)s/proxy\";\n"
            "  fastcgi_temp_path \"%(d)s/fastcgi\";\n"
            "  uwsgi_temp_path \"%(d)s/uwsgi\";\n"
            "  scgi_temp_path \"%(d)s/scgi\";\n"
            "%(servers)s"
            "}\n" % {"d": d, "servers": "".join(servers)}
        )

    def start(self) -> "Nginx":
        os.makedirs(self.workdir, exist_ok=True)
        conf = os.path.join(self.workdir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(self.config())
        self.process = subprocess.Popen(
            ["nginx", "-p", self.workdir + "/", "-c", conf, "-e", self.error_log],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=_die_with_parent,
        )
        deadline = time.monotonic() + START_TIMEOUT
        waiting = set(self.roots)
        while waiting:
            if self.process.poll() is not None:
                err = self.process.stderr.read().decode(errors="replace")
                raise RuntimeError("nginx exited at start (%d): %s%s" % (self.process.returncode, err, self.errors()))
            for port in list(waiting):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                    waiting.discard(port)
                except OSError:
                    pass
            if waiting and time.monotonic() > deadline:
                self.stop()
                raise RuntimeError("nginx does not listen on %s" % sorted(waiting))
            if waiting:
                time.sleep(0.05)
        return self

    def stop(self) -> None:
        p, self.process = self.process, None
        if p is None or p.poll() is not None:
            return
        p.send_signal(signal.SIGTERM)
        try:
            p.wait(timeout=10)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

    def __enter__(self) -> "Nginx":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()

    def errors(self) -> str:
        try:
            with open(self.error_log, errors="replace") as f:
                return f.read()
        except OSError:
            return ""

    def requests(self) -> List[Request]:
        """Every request logged so far, oldest first."""
        result = []
        try:
            with open(self.access_log, errors="replace") as f:
                for line in f:
                    port, method, uri, status, size = line.rstrip("\n").split("\t")
                    result.append(Request(int(port), method, uri, int(status), int(size)))
        except FileNotFoundError:
            pass
        return result


def main() -> int:
    """Serves document roots until SIGTERM or SIGINT.

    nginx.py [--port P] ROOT [[--port P] ROOT ...]: a root without --port gets a free port.
    Prints one line "http://127.0.0.1:PORT/ ROOT" per root once all of them accept connections.
    """
    import sys
    import tempfile
    roots: Dict[int, str] = {}
    args, port = sys.argv[1:], None
    try:
        while args:
            arg = args.pop(0)
            if arg == "--port":
                port = int(args.pop(0))
                continue
            roots[port if port is not None else free_ports(1)[0]] = os.path.abspath(arg)
            port = None
    except (IndexError, ValueError):
        roots = {}
    if not roots:
        print("usage: nginx.py [--port P] ROOT [[--port P] ROOT ...]", file=sys.stderr)
        return 2

    def stop(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, stop)
    work = tempfile.mkdtemp(prefix="dash-nginx-")
    try:
        with Nginx(work, roots) as server:
            for p, root in server.roots.items():
                print("http://127.0.0.1:%d/ %s" % (p, root), flush=True)
            server.process.wait()
    except KeyboardInterrupt:
        pass
    finally:
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
