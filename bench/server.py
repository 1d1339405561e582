"""nginx on loopback for the benchmark: one server block per port, each standing for a host.

Config, pid, logs and temporary paths live in one private directory;
the server is stopped when the `with` block ends, and bench/run kills it by its pid file if
this process dies first.
"""

import os
import sys
from typing import Dict

# Starting, waiting for and stopping nginx, and the configuration, are the test harness's;
# only the tuning differs.
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "support"))
from harness import Nginx as _HarnessNginx  # noqa: E402
from harness import Tuning  # noqa: E402
from harness import free_ports  # noqa: E402,F401  (re-exported)


# Out of the way of the clients measured: as many workers as asked, keepalive with a large
# request budget, sendfile with full packets, no access log.
def tuning(workers: int) -> Tuning:
    return Tuning(
        process="user root;\nworker_processes %d;\n" % workers,
        error_level="error",
        worker_connections=1024,
        types="application/dash+xml mpd; video/mp4 mp4 m4s;",
        access_log=False,
        http="  sendfile on;\n  tcp_nopush on;\n  keepalive_timeout 120s;\n  keepalive_requests 10000000;\n",
        listen="reuseport backlog=4096",
        server="")


class Nginx(_HarnessNginx):
    def __init__(self, workdir: str, roots: Dict[int, str], workers: int):
        super().__init__(workdir, roots, tuning=tuning(workers))
        self.workers = workers

    @property
    def pid_file(self) -> str:
        return os.path.join(self.workdir, "nginx.pid")

    def errors(self) -> str:
        """What the server logged at level error or worse; a benchmark with such lines is suspect."""
        return super().errors().strip()
