"""Upload progress and cancel through corvane-dispatch --events, against slow loopback hosts."""

import json
import os
import pathlib
import select
import socket
import subprocess
import tempfile
import time
import unittest

from tests.fixtures.raw_host import RawHost

ROOT = pathlib.Path(__file__).resolve().parents[2]
DISPATCH = os.environ.get("CORVANE_DISPATCH", str(ROOT / "build" / "bin" / "corvane-dispatch"))
SUCCESS = b'{"status_code":200,"image":{"url":"http://localhost/i/a.png","id_encoded":"a"}}'
_PROXY_VARS = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"}


def slow_reader(chunk, pause):
    """A host that takes the body `chunk` bytes at a time with a pause between, then answers success."""

    def answer(host, sock, head, read_body):
        total = 0
        while True:
            got = read_body(chunk)
            if got == total:
                break
            total = got
            time.sleep(pause)
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n"
                     % len(SUCCESS) + SUCCESS)

    return answer


def never_reads(host, sock, head, read_body):
    """Takes the request head and nothing more, until the client goes."""
    while not host._stopping.is_set():
        try:
            if sock.recv(1, socket.MSG_PEEK) == b"":
                return
        except socket.timeout:
            continue
        except OSError:
            return


class Lines:
    """corvane-dispatch with --events: each output line with the time it was read."""

    def __init__(self, settings):
        env = {k: v for k, v in os.environ.items() if k.lower() not in _PROXY_VARS}
        self.proc = subprocess.Popen([DISPATCH, "--settings", str(settings), "--events"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env)
        self.lines = []  # (monotonic time, parsed line)
        self._buf = b""

    def send(self, call_id, cmd, args):
        self.proc.stdin.write((json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n").encode())
        self.proc.stdin.flush()

    def read_until(self, done, timeout=60):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while not done():
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("timed out; lines so far: %r" % self.lines[-5:])
            ready, _, _ = select.select([fd], [], [], min(left, 0.05))
            if not ready:
                continue
            chunk = os.read(fd, 65536)
            if not chunk:
                raise AssertionError("the tool ended early")
            self._buf += chunk
            while b"\n" in self._buf:
                line, _, self._buf = self._buf.partition(b"\n")
                self.lines.append((time.monotonic(), json.loads(line)))

    def answer(self, call_id):
        for at, line in self.lines:
            if line.get("id") == call_id:
                return at, line
        return None

    def events(self, upload_id):
        return [(at, line["payload"]) for at, line in self.lines
                if line.get("event") == "upload-progress" and line["payload"]["uploadId"] == upload_id]

    def index_of_answer(self, call_id):
        return next(i for i, (_, line) in enumerate(self.lines) if line.get("id") == call_id)

    def close(self):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        code = self.proc.wait(30)
        self.proc.stdout.close()
        return code, self._buf + rest


class ProgressTests(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)

    def tool(self, host):
        url = "http://localhost:%d/api/1/upload" % host.port
        settings = self.dir / "settings.json"
        settings.write_text(json.dumps({"guestApiUrl": url, "guestApiKey": "0f0e0d0c0b0a09080706050403020100",
                                        "allowedHosts": ["localhost"]}))
        return Lines(settings), url

    def big_file(self, name, size):
        path = self.dir / name
        path.write_bytes(os.urandom(size))
        return str(path)

    def test_progress_grows_to_the_body_size_at_most_ten_a_second_and_stops_at_the_answer(self):
        host = RawHost(slow_reader(128 * 1024, 0.02)).start()
        self.addCleanup(host.stop)
        tool, url = self.tool(host)
        path = self.big_file("big.png", 24 << 20)
        args = {"filePath": path, "apiUrl": url, "apiKey": "k"}
        started = time.monotonic()
        tool.send(1, "upload_image", dict(args, uploadId="p1"))
        tool.send(2, "upload_image", args)  # no id: no progress of its own
        tool.read_until(lambda: tool.answer(1) and tool.answer(2))
        answered_at, answer = tool.answer(1)
        self.assertTrue(answer["ok"]["success"], answer)
        time.sleep(0.3)
        code, rest = tool.close()
        self.assertEqual(code, 0)
        self.assertEqual(rest, b"", "nothing after the answers")

        events = tool.events("p1")
        payloads = [p for _, p in events]
        self.assertEqual({line["payload"]["uploadId"] for _, line in tool.lines if "event" in line}, {"p1"})
        self.assertGreaterEqual(len(payloads), 3, "progress while the body was sent")
        totals = {p["total"] for p in payloads}
        self.assertEqual(len(totals), 1)
        total = totals.pop()
        self.assertGreater(total, 24 << 20)  # the file and the form around it
        sent = [p["sent"] for p in payloads]
        self.assertEqual(sent, sorted(set(sent)), "strictly growing")
        self.assertEqual(sent[-1], total, "the last says it is all sent")
        self.assertEqual(sent.count(total), 1)
        # Reports before the last are at least 100 ms apart when made, so they cannot outnumber the time taken.
        seconds = answered_at - started
        self.assertLessEqual(len(sent) - 1, seconds * 10 + 1, "%d reports in %.2f s" % (len(sent), seconds))
        self.assertLess(max(i for i, (_, line) in enumerate(tool.lines) if "event" in line),
                        tool.index_of_answer(1), "no report after the answer")

    def test_cancel_of_a_stalled_send_answers_once_and_reports_stop(self):
        host = RawHost(never_reads).start()
        self.addCleanup(host.stop)
        tool, url = self.tool(host)
        path = self.big_file("stuck.png", 64 << 20)
        tool.send(1, "upload_image", {"filePath": path, "apiUrl": url, "apiKey": "k", "uploadId": "p2"})
        # Some of the body goes into the socket buffers before the send stalls.
        tool.read_until(lambda: tool.events("p2"))
        tool.send(2, "cancel_upload", {"uploadId": "p2"})
        tool.read_until(lambda: tool.answer(1) and tool.answer(2))
        self.assertEqual(tool.answer(2)[1], {"id": 2, "ok": True})
        result = tool.answer(1)[1]["ok"]
        self.assertFalse(result["success"])
        self.assertEqual(result["error"], "Upload cancelled")
        tool.send(3, "cancel_upload", {"uploadId": "p2"})
        tool.read_until(lambda: tool.answer(3))
        self.assertEqual(tool.answer(3)[1], {"id": 3, "ok": False})
        time.sleep(0.3)
        code, rest = tool.close()
        self.assertEqual(code, 0)
        self.assertEqual(rest, b"")
        answer_at = tool.index_of_answer(1)
        late = [line for line in tool.lines[answer_at:] if "event" in line[1]]
        self.assertEqual(late, [], "no report after the answer")
        self.assertLess(tool.events("p2")[-1][1]["sent"], tool.events("p2")[-1][1]["total"])


if __name__ == "__main__":
    unittest.main()
