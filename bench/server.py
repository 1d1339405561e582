"""nginx on loopback for the benchmark: one server block per port, each standing for a host.

Tuned to stay out of the way of the clients measured: keepalive with a large request budget,
sendfile, no access log. Config, pid, logs and temporary paths live in one private directory;
the server is stopped when the `with` block ends, and bench/run kills it by its pid file if
this process dies first.
"""

import os
import sys
from typing import Dict

# Starting, waiting for and stopping nginx are the test harness's; only the tuning differs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "dash"))
from nginx import Nginx as _HarnessNginx  # noqa: E402
from nginx import free_ports  # noqa: E402,F401  (re-exported)


class Nginx(_HarnessNginx):
    def __init__(self, workdir: str, roots: Dict[int, str], workers: int):
        super().__init__(workdir, roots)
        self.workers = workers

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

    def errors(self) -> str:
        """What the server logged at level error or worse; a benchmark with such lines is suspect."""
        return super().errors().strip()
