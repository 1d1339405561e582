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
from typing import Dict, List, Optional, Tuple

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


TYPES = "application/dash+xml mpd; video/mp4 mp4 m4s; application/xml xml;"
# The access log: one tab-separated line per request, read back by requests() here and by
# NginxHost::requests() in tests/support/nginx_host.cpp.
LOG_FORMAT = "$server_port\\t$request_method\\t$request_uri\\t$status\\t$body_bytes_sent"


@dataclass(frozen=True)
class Tuning:
    """What differs between the servers of the tests and of the benchmark; the rest of every
    configuration (paths, server blocks, pacing) is written once, by config()."""

    process: str = "master_process off;\nworker_processes 1;\n"
    error_level: str = "warn"
    worker_connections: int = 512
    types: str = TYPES
    access_log: bool = True
    http: str = "  sendfile on;\n  keepalive_requests 10000;\n"  # further http-level lines
    listen: str = ""  # parameters after a listen address
    server: str = "    server_name localhost;\n"  # further server-level lines


# Paths a host answers with a redirect: port -> [(path, absolute target URL)].
Redirects = Dict[int, List[Tuple[str, str]]]


def config(workdir: str, roots: Dict[int, str], limit_rate: Optional[int] = None,
           tuning: Tuning = Tuning(), redirects: Optional[Redirects] = None) -> str:
    """The nginx configuration serving each root on its own 127.0.0.1 port, every path it
    writes inside workdir; limit_rate paces each response (bytes per second); each of
    redirects answers 302 with its target."""
    rate = "      limit_rate %d;\n" % limit_rate if limit_rate else ""

    def moved(port: int) -> str:
        return "".join("    location = %s { return 302 %s; }\n" % (path, target)
                       for path, target in (redirects or {}).get(port, []))

    servers = "".join(
        "  server {\n"
        "    listen 127.0.0.1:%d%s;\n"
        "%s"
        "    root \"%s\";\n"
        "%s"
        "    location / {\n%s    }\n"
        "  }\n" % (port, " " + tuning.listen if tuning.listen else "", tuning.server, root, moved(port), rate)
        for port, root in roots.items())
    log = ("  log_format e2e '%s';\n  access_log \"%s/access.log\" e2e;\n" % (LOG_FORMAT, workdir)
           if tuning.access_log else "  access_log off;\n")
    temps = "".join("  %s_temp_path \"%s/%s\";\n" % (t, workdir, t)
                    for t in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return (
        "daemon off;\n"
        "%(process)s"
        "pid \"%(d)s/nginx.pid\";\n"
        "error_log \"%(d)s/error.log\" %(level)s;\n"
        "events { worker_connections %(connections)d; }\n"
        "http {\n"
        "  types { %(types)s }\n"
        "  default_type application/octet-stream;\n"
        "%(http)s"
        "%(log)s"
        "%(temps)s"
        "%(servers)s"
        "}\n" % {"d": workdir, "process": tuning.process, "level": tuning.error_level,
                  "connections": tuning.worker_connections, "types": tuning.types,
                  "http": tuning.http, "log": log, "temps": temps, "servers": servers})


class Nginx:
    """Serves each document root on its own 127.0.0.1 port.

    limit_rate (bytes per second and connection), when given, slows every response down so
    that a client can be interrupted in the middle of a transfer.
    """

    def __init__(self, workdir: str, roots: Dict[int, str], limit_rate: Optional[int] = None,
                 tuning: Optional["Tuning"] = None, redirects: Optional[Redirects] = None):
        self.workdir = workdir
        self.roots = roots
        self.limit_rate = limit_rate
        self.tuning = tuning or Tuning()
        self.redirects = redirects
        self.access_log = os.path.join(workdir, "access.log")
        self.error_log = os.path.join(workdir, "error.log")
        self.process: Optional[subprocess.Popen] = None

    def config(self) -> str:
        return config(self.workdir, self.roots, self.limit_rate, self.tuning, self.redirects)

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
    """Serves document roots until SIGTERM or SIGINT, or with --config writes the configuration
    that would serve them (for the C++ tests' NginxHost, which runs nginx itself).

    nginx.py [--config WORKDIR] [--limit-rate N] [--port P] ROOT [[--port P] ROOT ...]: a root
    without --port gets a free port. Prints one line "http://127.0.0.1:PORT/ ROOT" per root
    once all of them accept connections.
    """
    import sys
    import tempfile
    roots: Dict[int, str] = {}
    args, port, config_dir, limit_rate = sys.argv[1:], None, None, None
    try:
        while args:
            arg = args.pop(0)
            if arg == "--port":
                port = int(args.pop(0))
                continue
            if arg == "--config":
                config_dir = args.pop(0)
                continue
            if arg == "--limit-rate":
                limit_rate = int(args.pop(0))
                continue
            roots[port if port is not None else free_ports(1)[0]] = os.path.abspath(arg)
            port = None
    except (IndexError, ValueError):
        roots = {}
    if not roots:
        print("usage: nginx.py [--config WORKDIR] [--limit-rate N] [--port P] ROOT [[--port P] ROOT ...]",
              file=sys.stderr)
        return 2
    if config_dir is not None:
        sys.stdout.write(config(config_dir, roots, limit_rate))
        return 0

    def stop(signum, frame):
        raise KeyboardInterrupt()
    signal.signal(signal.SIGTERM, stop)
    work = tempfile.mkdtemp(prefix="dash-nginx-")
    try:
        with Nginx(work, roots, limit_rate) as server:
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
