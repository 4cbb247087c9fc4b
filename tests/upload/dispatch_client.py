"""Drives the dispatcher's line protocol: one JSON call a line in, one answer a line out."""

import json
import os
import subprocess
import threading

_PROXY_VARS = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"}


class Dispatch:
    def __init__(self, binary, settings_path, extra_env=None):
        # The tests speak to loopback only: a proxy from the environment must not intervene.
        env = {k: v for k, v in os.environ.items() if k.lower() not in _PROXY_VARS}
        env.update(extra_env or {})
        self.proc = subprocess.Popen([binary, "--settings", str(settings_path)], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env)
        self._lock = threading.Condition()
        self.answers = {}
        self.raw = {}
        self.order = []
        self._next = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self._lock:
                self.answers[msg["id"]] = msg
                self.raw[msg["id"]] = line.decode("utf-8").rstrip("\n")
                self.order.append(msg["id"])
                self._lock.notify_all()

    def start(self, cmd, args):
        with self._lock:
            self._next += 1
            call_id = self._next
        line = json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n"
        self.proc.stdin.write(line.encode("utf-8"))
        self.proc.stdin.flush()
        return call_id

    def wait(self, call_id, timeout=30):
        with self._lock:
            if not self._lock.wait_for(lambda: call_id in self.answers, timeout):
                raise TimeoutError("no answer to call %s within %ss" % (call_id, timeout))
            return self.answers[call_id]

    def call(self, cmd, args, timeout=30):
        return self.wait(self.start(cmd, args), timeout)

    def close(self, timeout=30):
        """Ends standard input and waits for the exit; returns the exit code."""
        try:
            self.proc.stdin.close()
        except OSError:
            pass
        try:
            code = self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
            code = None
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return code
