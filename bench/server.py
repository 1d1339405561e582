"""nginx on loopback for the benchmark: one server block per port, each standing for a host.

Tuned to stay out of the way of the clients measured: keepalive with a large request budget,
sendfile, no access log. Config, pid, logs and temporary paths live in one private directory;
the server is stopped when the `with` block ends, and bench/run kills it by its pid file if
this process dies first.
"""

import os
import signal
import socket
import subprocess
import sys
import time
from typing import Dict, List, Optional

# Port picking and tying the server's life to ours are the test harness's own helpers.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dash"))
from nginx import _die_with_parent, free_ports  # noqa: E402,F401  (free_ports is re-exported)

START_TIMEOUT_S = 15.0
STOP_TIMEOUT_S = 10.0


class Nginx:
    def __init__(self, workdir: str, roots: Dict[int, str], workers: int):
        self.workdir = workdir
        self.roots = roots
        self.workers = workers
        self.process: Optional[subprocess.Popen] = None

    @property
    def pid_file(self) -> str:
        return os.path.join(self.workdir, "nginx.pid")

    def config(self) -> str:
        servers = "".join(
            "  server {\n"
            "    listen 127.0.0.1:%d reuseport backlog=4096;\n"
            "    root \"%s\";\n"
            "    location / { }\n"
            "  }\n" % (port, root) for port, root in self.roots.items())
        return (
            "daemon off;\n"
            "user root;\n"
            "worker_processes %(workers)d;\n"
            "pid \"%(d)s/nginx.pid\";\n"
            "error_log \"%(d)s/error.log\" error;\n"
            "events { worker_connections 1024; }\n"
            "http {\n"
            "  types { application/dash+xml mpd; video/mp4 mp4 m4s; }\n"
            "  default_type application/octet-stream;\n"
            "  access_log off;\n"
            "  sendfile on;\n"
            "  tcp_nopush on;\n"
            "  keepalive_timeout 120s;\n"
            "  keepalive_requests 10000000;\n"
            "  client_body_temp_path \"%(d)s/client_body\";\n"
            "  proxy_temp_path \"%(d)s/proxy\";\n"
            "  fastcgi_temp_path \"%(d)s/fastcgi\";\n"
            "  uwsgi_temp_path \"%(d)s/uwsgi\";\n"
            "  scgi_temp_path \"%(d)s/scgi\";\n"
            "%(servers)s"
            "}\n" % {"d": self.workdir, "workers": self.workers, "servers": servers})

    def start(self) -> "Nginx":
        os.makedirs(self.workdir, exist_ok=True)
        conf = os.path.join(self.workdir, "nginx.conf")
        with open(conf, "w") as f:
            f.write(self.config())
        self.process = subprocess.Popen(
            ["nginx", "-p", self.workdir + "/", "-c", conf, "-e", os.path.join(self.workdir, "error.log")],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
            preexec_fn=_die_with_parent)
        deadline = time.monotonic() + START_TIMEOUT_S
        waiting = set(self.roots)
        while waiting:
            if self.process.poll() is not None:
                err = self.process.stderr.read().decode(errors="replace")
                raise RuntimeError("nginx exited at start (%d): %s" % (self.process.returncode, err))
            for port in list(waiting):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
                    waiting.discard(port)
                except OSError:
                    pass
            if waiting:
                if time.monotonic() > deadline:
                    self.stop()
                    raise RuntimeError("nginx does not listen on %s" % sorted(waiting))
                time.sleep(0.05)
        return self

    def stop(self) -> None:
        p, self.process = self.process, None
        if p is None or p.poll() is not None:
            return
        p.send_signal(signal.SIGTERM)  # fast shutdown: the master stops its workers
        try:
            p.wait(timeout=STOP_TIMEOUT_S)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()

    def errors(self) -> str:
        """What the server logged at level error or worse; a benchmark with such lines is suspect."""
        try:
            with open(os.path.join(self.workdir, "error.log"), errors="replace") as f:
                return f.read().strip()
        except OSError:
            return ""

    def __enter__(self) -> "Nginx":
        return self.start()

    def __exit__(self, *exc) -> None:
        self.stop()
