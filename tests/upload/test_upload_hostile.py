"""upload_image against hosts that misbehave on purpose, and files that are not what they seem."""

import json
import os
import pathlib
import re
import tempfile
import threading
import unittest

from tests.fixtures.fake_image_host import FakeImageHost
from tests.fixtures.raw_host import RawHost, Sink
from tests.upload.dispatch_client import Dispatch
from tests.upload.test_upload_dispatch import DISPATCH, check_members

LIMIT = 1024 * 1024
REFUSED_HOP = "Network request failed: error sending request -> redirect to a host that is not allowed -> "


class HostileCase(unittest.TestCase):
    allowed_hosts = ["api.localhost"]

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)
        path = self.dir / "settings.json"
        path.write_text(json.dumps({"allowedHosts": self.allowed_hosts, "totalTimeoutMs": 20000}))
        self.dispatch = Dispatch(DISPATCH, path)
        self.addCleanup(self._stop_dispatch)

    def _stop_dispatch(self):
        self.assertEqual(self.dispatch.close(), 0, "the dispatcher did not end cleanly")

    def serve(self, host):
        host.start()
        self.addCleanup(host.stop)
        return host

    def make_file(self, name, data=b"\x89PNG not really"):
        path = self.dir / name
        path.write_bytes(data)
        return str(path)

    def upload(self, path, api_url, timeout=30):
        answer = self.dispatch.call("upload_image", {"filePath": path, "apiUrl": api_url, "apiKey": "secret-key-123",
                                                     "albumId": None, "isGuest": False}, timeout)
        self.assertIn("ok", answer, answer)
        check_members(self, answer["ok"])
        return answer["ok"]


def redirecting(status_line, headers):
    """A host that answers every request with `status_line` and the header lines given."""
    def answer(host, sock, head, read_body):
        read_body()
        body = b'{"error":{"message":"redirect not followed"}}'
        lines = [status_line] + headers + [b"Content-Length: %d" % len(body)]
        sock.sendall(b"\r\n".join(lines) + b"\r\n\r\n" + body)
    return answer


class RedirectHostTests(HostileCase):
    def test_no_status_line_or_location_sends_the_form_off_the_allowed_hosts(self):
        sink = self.serve(Sink())
        f = sink.port
        foreign = b"http://localhost:%d/steal" % f
        loc = lambda target: [b"Location: " + target]
        # (what, status line, header lines); every row points curl at the sink by some reading.
        rows = [
            ("plain 307", b"HTTP/1.1 307 Temporary Redirect", loc(foreign)),
            ("two blanks", b"HTTP/1.1  307 Temporary Redirect", loc(foreign)),
            ("blank and tab", b"HTTP/1.1 \t307 Temporary Redirect", loc(foreign)),
            ("vertical tab", b"HTTP/1.1 \x0b308 Permanent Redirect", loc(foreign)),
            ("HTTP/1.0", b"HTTP/1.0 307 Temporary Redirect", loc(foreign)),
            ("HTTP/2 text", b"HTTP/2 307", loc(foreign)),
            ("no reason phrase", b"HTTP/1.1 308", loc(foreign)),
            ("302 turns into GET", b"HTTP/1.1 302 Found", loc(foreign)),
            ("lower-case name", b"HTTP/1.1 307 X", [b"location: " + foreign]),
            ("upper-case name, tab", b"HTTP/1.1 307 X", [b"LOCATION:\t" + foreign]),
            ("two Location headers", b"HTTP/1.1 307 X",
             [b"Location: " + foreign, b"Location: /api/1/upload-again"]),
            ("scheme-relative", b"HTTP/1.1 307 X", loc(b"//localhost:%d/steal" % f)),
            ("userinfo naming an allowed host", b"HTTP/1.1 307 X", loc(b"http://api.localhost@localhost:%d/" % f)),
            ("backslash before @", b"HTTP/1.1 307 X", loc(b"http://api.localhost\\@localhost:%d/" % f)),
            ("IP address", b"HTTP/1.1 307 X", loc(b"http://127.0.0.1:%d/" % f)),
            ("IPv4-mapped IPv6", b"HTTP/1.1 307 X", loc(b"http://[::ffff:127.0.0.1]:%d/" % f)),
            ("trailing dot", b"HTTP/1.1 307 X", loc(b"http://api.localhost.:%d/" % f)),
            ("percent-escaped host", b"HTTP/1.1 307 X", loc(b"http://local%%68ost:%d/" % f)),
            ("file:", b"HTTP/1.1 307 X", loc(b"file:///etc/passwd")),
        ]
        png = self.make_file("photo.png")
        for what, status_line, headers in rows:
            with self.subTest(what):
                before, connections = len(sink.received), sink.connections
                host = self.serve(RawHost(redirecting(status_line, headers)))
                result = self.upload(png, "http://api.localhost:%d/api/1/upload" % host.port)
                self.assertEqual(host.requests, 1)
                self.assertEqual(bytes(sink.received[before:]), b"", "bytes reached a host that is not allowed")
                self.assertEqual(sink.connections, connections, "a host that is not allowed was connected to")
                self.assertFalse(result["success"], result)
                self.assertTrue(result["error"].startswith("Network request failed: "), result["error"])

    def test_refused_hop_names_the_address(self):
        sink = self.serve(Sink())
        target = "http://api.localhost\\@localhost:%d/" % sink.port
        host = self.serve(RawHost(redirecting(b"HTTP/1.1  307 X", [b"Location: " + target.encode()])))
        result = self.upload(self.make_file("p.png"), "http://api.localhost:%d/api/1/upload" % host.port)
        self.assertEqual(result["error"], REFUSED_HOP + target)
        self.assertEqual(bytes(sink.received), b"")

    def test_redirect_within_the_allowed_hosts_is_followed(self):
        real = FakeImageHost().start()
        self.addCleanup(real.stop)
        target = b"http://api.localhost:%d/api/1/upload" % real.port
        host = self.serve(RawHost(redirecting(b"HTTP/1.1  307 X", [b"location: " + target])))
        data = os.urandom(70000)
        result = self.upload(self.make_file("p.png", data), "http://api.localhost:%d/api/1/upload" % host.port)
        self.assertTrue(result["success"], result)
        (req,) = real.uploads()
        self.assertEqual(req.part("key").value, "secret-key-123")
        self.assertEqual(req.part("source").size, len(data), "the rewound body must be whole")


def streaming(size, chunk=1 << 20, head=b"", fill=b" "):
    """A 200 reply of `size` bytes: `head`, then `fill` up to the size, sent without holding it."""
    def answer(host, sock, request_head, read_body):
        read_body()
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: %d\r\n\r\n" % size + head)
        left = size - len(head)
        block = fill * chunk
        while left > 0:
            piece = block[:min(left, chunk)]
            sock.sendall(piece)
            left -= len(piece)
    return answer


class ReplySizeTests(HostileCase):
    allowed_hosts = ["localhost"]

    def test_reply_past_the_limit_fails_and_names_it(self):
        png = self.make_file("p.png")
        image = b'{"image":{"url":"http://localhost/x.png"}}'
        rows = [("exactly the limit", LIMIT, None), ("one byte more", LIMIT + 1, "limit"),
                ("far beyond", 64 * LIMIT, "limit")]
        for what, size, expected in rows:
            with self.subTest(what):
                host = self.serve(RawHost(streaming(size, head=image)))
                result = self.upload(png, "http://localhost:%d/api/1/upload" % host.port)
                if expected is None:
                    self.assertTrue(result["success"], result)
                    self.assertEqual(result["url"], "http://localhost/x.png")
                else:
                    self.assertEqual(result["error"],
                                     "Failed to read response body: error reading response body -> "
                                     "the reply is larger than the limit of 1 MiB (1048576 bytes)")


def replying(body):
    def answer(host, sock, head, read_body):
        read_body()
        sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
    return answer


class LongValueTests(HostileCase):
    allowed_hosts = ["localhost"]

    def test_an_address_past_8_kib_is_refused_and_named(self):
        png = self.make_file("p.png")
        fine = "http://localhost/" + "a" * (8192 - len("http://localhost/"))
        long = fine + "b"
        rows = [
            ("url at the limit", {"url": fine}, None),
            ("url one past", {"url": long}, "image.url"),
            ("viewer", {"url": "http://localhost/x.png", "url_viewer": long}, "image.url_viewer"),
            ("identifier", {"url": "http://localhost/x.png", "id_encoded": "i" * 8193}, "image.id_encoded"),
            ("medium", {"url": "http://localhost/x.png", "medium": {"url": long}}, "image.medium.url"),
            ("thumb", {"url": "http://localhost/x.png", "thumb": {"url": long}}, "image.thumb.url"),
        ]
        for what, image, member in rows:
            with self.subTest(what):
                host = self.serve(RawHost(replying(json.dumps({"image": image}).encode())))
                result = self.upload(png, "http://localhost:%d/api/1/upload" % host.port)
                if member is None:
                    self.assertTrue(result["success"], result)
                    self.assertEqual(result["url"], fine)
                else:
                    self.assertFalse(result["success"])
                    self.assertEqual(result["error"], "Server returned an unusable response (HTTP 200): %s is longer "
                                                      "than the limit of 8 KiB (8192 bytes)" % member)
                    self.assertIsNone(result["url"])


class LocalFileTests(HostileCase):
    allowed_hosts = ["localhost"]

    def setUp(self):
        super().setUp()
        self.host = FakeImageHost().start()
        self.addCleanup(self.host.stop)

    def test_special_files_fail_at_once_and_hold_no_slot(self):
        pipes = []
        for i in range(12):
            sub = self.dir / ("d%d" % i)
            sub.mkdir()
            os.mkfifo(sub / "x.png")
            pipes.append(str(sub / "x.png"))
        link = self.dir / "photo.png"
        link.symlink_to("/dev/zero")
        calls = [(p, "Failed to read local file: not a regular file (named pipe)") for p in pipes]
        calls.append((str(link), "Failed to read local file: not a regular file (character device)"))
        ids = [(self.dispatch.start("upload_image", {"filePath": p, "apiUrl": self.host.upload_url, "apiKey": "k",
                                                     "isGuest": False}), e) for p, e in calls]
        for call_id, error in ids:
            result = self.dispatch.wait(call_id, 20)["ok"]
            self.assertFalse(result["success"])
            self.assertEqual(result["error"], error)
        self.assertEqual(self.host.uploads(), [])
        # All ten slots are free again: ten held uploads reach the host together.
        self.host.push(*[{"hold": True}] * 10)
        real = self.make_file("real.png")
        held = [self.dispatch.start("upload_image", {"filePath": real, "apiUrl": self.host.upload_url, "apiKey": "k",
                                                     "isGuest": False}) for _ in range(10)]
        try:
            self.assertTrue(self.host.wait_until(lambda: self.host.in_flight == 10, 20))
        finally:
            self.host.release(10)
        for call_id in held:
            self.assertTrue(self.dispatch.wait(call_id)["ok"]["success"])

    def test_file_that_shrinks_while_sent_fails(self):
        size = 64 * 1024 * 1024
        path = self.dir / "big.png"
        with open(path, "wb") as f:
            f.truncate(size)
        started = threading.Event()
        cut = threading.Event()

        def answer(host, sock, head, read_body):
            read_body(1 << 20)
            started.set()
            cut.wait(10)
            read_body()  # the rest, until the client gives up

        host = self.serve(RawHost(answer))
        call_id = self.dispatch.start("upload_image", {"filePath": str(path), "apiKey": "k", "isGuest": False,
                                                       "apiUrl": "http://localhost:%d/api/1/upload" % host.port})
        self.assertTrue(started.wait(20))
        os.truncate(path, 4 * 1024 * 1024)
        cut.set()
        result = self.dispatch.wait(call_id, 30)["ok"]
        self.assertFalse(result["success"])
        match = re.fullmatch(r"Failed to read local file: the file changed while it was sent: "
                             r"it ended after (\d+) of the 67108864 bytes it had when opened", result["error"])
        self.assertIsNotNone(match, result["error"])
        self.assertGreaterEqual(int(match.group(1)), 4 * 1024 * 1024)

    def test_file_rewritten_in_place_while_sent_fails(self):
        size = 32 * 1024 * 1024
        # (what, how the file is rewritten while the host holds the body)
        rows = [
            ("same size, new bytes", lambda f: (f.seek(0), f.write(b"\x01" * size))),
            ("grown", lambda f: (f.seek(0), f.write(b"\x02" * (size + 4096)))),
        ]
        for what, rewrite in rows:
            with self.subTest(what):
                path = self.dir / "photo.png"
                path.write_bytes(b"\x00" * size)
                # An old modification time, so that a rewrite within the clock's tick still shows.
                os.utime(path, (1_000_000_000, 1_000_000_000))
                started = threading.Event()
                rewritten = threading.Event()

                def answer(host, sock, head, read_body):
                    read_body(1 << 20)
                    started.set()
                    rewritten.wait(10)
                    read_body()
                    body = (b'{"status_code":200,"image":{"url":"http://localhost/i/x.png",'
                            b'"url_viewer":"http://localhost/x"}}')
                    sock.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)

                host = RawHost(answer)
                self.serve(host)
                call_id = self.dispatch.start("upload_image", {
                    "filePath": str(path), "apiKey": "k", "isGuest": False,
                    "apiUrl": "http://localhost:%d/api/1/upload" % host.port})
                self.assertTrue(started.wait(20))
                with open(path, "r+b") as f:
                    rewrite(f)
                rewritten.set()
                result = self.dispatch.wait(call_id, 30)["ok"]
                self.assertFalse(result["success"], result)
                self.assertEqual(result["error"], "Failed to read local file: the file changed while it was sent")


if __name__ == "__main__":
    unittest.main()
