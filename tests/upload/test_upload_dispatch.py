"""upload_image through the dispatcher against the fake image host."""

import hashlib
import json
import os
import pathlib
import re
import select
import socket
import tempfile
import time
import unittest

from tests.fixtures.fake_image_host import FakeImageHost, closed_port
from tests.upload.dispatch_client import Dispatch

ROOT = pathlib.Path(__file__).resolve().parents[2]
REPLIES = ROOT / "tests" / "data" / "chevereto-replies"
DISPATCH = os.environ.get("CORVANE_DISPATCH", str(ROOT / "build" / "bin" / "corvane-dispatch"))

ADDRESS_REFUSED = "Please check the valid API URL in your account dashboard"
GUEST_KEY = "0f0e0d0c0b0a09080706050403020100"
MEMBERS = ["filePath", "fileName", "success", "url", "urlViewer", "mediumUrl", "thumbUrl", "error"]
FAILURE_MEMBERS = ["errorKind", "httpStatus", "retryAfter"]


def check_members(test, result):
    """The eight members first and in order; a success may add the delete address, a failure its kind
    and, where they came, the host's status and pause."""
    keys = list(result.keys())
    test.assertEqual(keys[:len(MEMBERS)], MEMBERS)
    rest = keys[len(MEMBERS):]
    if result["success"]:
        test.assertIn(rest, ([], ["deleteUrl"]), result)
    else:
        test.assertEqual(rest, [m for m in FAILURE_MEMBERS if m in result], result)
        test.assertIn("errorKind", result)


def sha(data):
    return hashlib.sha256(data).hexdigest()


def _connected(sock):
    try:
        sock.getpeername()
        return True
    except OSError:
        return False


class UploadCase(unittest.TestCase):
    extra_settings = {}

    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)
        self.host = FakeImageHost().start()
        settings = {"guestApiUrl": self.host.upload_url, "guestApiKey": GUEST_KEY, "allowedHosts": ["localhost"]}
        settings.update(self.extra_settings)
        path = self.dir / "settings.json"
        path.write_text(json.dumps(settings))
        self.dispatch = Dispatch(DISPATCH, path)
        self.addCleanup(self._stop)

    def _stop(self):
        self.host.stop()
        code = self.dispatch.close()
        self.assertEqual(code, 0, "the dispatcher did not end cleanly")

    def make_file(self, name, data=None):
        data = os.urandom(2048) if data is None else data
        path = self.dir / name
        path.write_bytes(data)
        return str(path)

    def account(self, path, **overrides):
        args = {"filePath": path, "apiUrl": self.host.upload_url, "apiKey": "acct-key", "albumId": None,
                "isGuest": False}
        args.update(overrides)
        return args

    def upload(self, args, timeout=30):
        answer = self.dispatch.call("upload_image", args, timeout)
        self.assertIn("ok", answer, answer)
        result = answer["ok"]
        check_members(self, result)
        return result

    def assert_failed(self, result, error):
        self.assertFalse(result["success"])
        self.assertEqual(result["error"], error)
        for member in ("url", "urlViewer", "mediumUrl", "thumbUrl"):
            self.assertIsNone(result[member])

    def assert_ten_slots_free(self):
        """Ten uploads must be able to hold a slot at the same time."""
        before = len(self.host.uploads())
        self.host.push(*[{"hold": True}] * 10)
        path = self.make_file("slots.png")
        ids = [self.dispatch.start("upload_image", self.account(path)) for _ in range(10)]
        try:
            self.assertTrue(self.host.wait_until(lambda: self.host.in_flight == 10, 20),
                            "fewer than ten uploads got a slot")
        finally:
            self.host.release(10)
        for i in ids:
            self.assertTrue(self.dispatch.wait(i)["ok"]["success"])
        self.assertEqual(len(self.host.uploads()), before + 10)


class OutcomeTests(UploadCase):
    def test_every_outcome_with_its_text(self):
        png = self.make_file("photo.png")
        small = (REPLIES / "01-success-small-png.json").read_bytes()
        wrong_key = (REPLIES / "05-wrong-key.json").read_bytes()
        up = self.host.upload_url
        img = self.host.base_url + "/images/Ab1.md.png"
        port = closed_port()
        # (what, args, reply or None when nothing may reach the host, expected error or a check of success)
        rows = [
            ("empty apiUrl", self.account(png, apiUrl=""), None, ADDRESS_REFUSED),
            ("isGuest absent, empty apiUrl", {"filePath": png, "apiUrl": "", "apiKey": ""}, None, ADDRESS_REFUSED),
            ("IP address host", self.account(png, apiUrl="http://127.0.0.1:%d/api/1/upload" % self.host.port),
             None, ADDRESS_REFUSED),
            ("other host", self.account(png, apiUrl="https://corvane.example@evil.test/api/1/upload"), None,
             ADDRESS_REFUSED),
            ("missing file", self.account(str(self.dir / "nope.png")), None,
             "Failed to read local file: No such file or directory"),
            ("directory", self.account(str(self.dir)), None, "Failed to read local file: Is a directory"),
            ("NUL inside the path", self.account(png + "\0.txt"), None,
             "Failed to read local file: file name contained an unexpected NUL byte"),
            ("201 with image", self.account(png), {"status": 201, "body": {"image": {"url": img}}},
             {"url": img, "urlViewer": "http://localhost/i/Ab1", "mediumUrl": img, "thumbUrl": img}),
            ("blank url_viewer and medium url", self.account(png),
             {"body": {"image": {"url": img, "url_viewer": " \t", "id_encoded": " Xy9 ", "medium": {"url": "  "},
                                 "thumb": {"url": "t.png"}}}},
             {"url": img, "urlViewer": "http://localhost/i/Xy9", "mediumUrl": img, "thumbUrl": "t.png"}),
            ("url_viewer as sent", self.account(png), {"body": {"image": {"url": " " + img, "url_viewer": " v "}}},
             {"url": " " + img, "urlViewer": " v ", "mediumUrl": " " + img, "thumbUrl": " " + img}),
            ("empty url is still a success", self.account(png), {"body": {"image": {"url": ""}}},
             {"url": "", "urlViewer": None, "mediumUrl": "", "thumbUrl": ""}),
            ("200 with error only", self.account(png), {"body": {"error": {"message": "No can do", "code": 7}}},
             "No can do"),
            ("error with empty message", self.account(png), {"body": {"error": {"message": ""}}}, ""),
            ("200 with neither", self.account(png), {"body": {"status_code": 200}}, "Upload failed (HTTP 200)"),
            ("400 with image only", self.account(png), {"status": 400, "body": {"image": {"url": img}}},
             "Upload failed (HTTP 400)"),
            ("502 with HTML", self.account(png),
             {"status": 502, "body": "<html><body>Bad gateway</body></html>", "content_type": "text/html"},
             "Server returned non-JSON response (HTTP 502)"),
            ("medium as a string", self.account(png), {"body": {"image": {"url": img, "medium": ""}}},
             "Server returned non-JSON response (HTTP 200)"),
            ("byte-order mark", self.account(png), {"body": b"\xef\xbb\xbf{}"},
             "Server returned non-JSON response (HTTP 200)"),
            ("malformed UTF-8 in message", self.account(png), {"status": 403, "body": b'{"error":{"message":"a\xffb"}}'},
             "a\ufffdb"),
            ("real reply: small image", self.account(png), {"body": small}, {
                "url": "http://127.0.0.1:8089/images/2026/12/18/smallb71a61db338addb0.png",
                "urlViewer": "http://127.0.0.1:8089/image/mt6",
                "mediumUrl": "http://127.0.0.1:8089/images/2026/12/18/smallb71a61db338addb0.png",
                "thumbUrl": "http://127.0.0.1:8089/images/2026/12/18/smallb71a61db338addb0.th.png",
                "deleteUrl": "http://127.0.0.1:8089/image/mt6/delete/79106ebb8f0e5f3581198a584177cac1daa373f601b43003"}),
            ("real reply: wrong key", self.account(png), {"status": 400, "body": wrong_key}, "Guest API is disabled."),
        ]
        for what, args, reply, expected in rows:
            with self.subTest(what):
                before = len(self.host.uploads())
                if reply is not None:
                    self.host.push(reply)
                result = self.upload(args)
                self.assertEqual(result["filePath"], args["filePath"])
                self.assertEqual(len(self.host.uploads()), before + (0 if reply is None else 1))
                if isinstance(expected, str):
                    self.assert_failed(result, expected)
                else:
                    self.assertTrue(result["success"], result)
                    self.assertIsNone(result["error"])
                    for member, value in expected.items():
                        self.assertEqual(result[member], value, member)
        self.assert_ten_slots_free()

    def test_delete_address_kept_only_on_the_images_own_host(self):
        png = self.make_file("photo.png")
        img = self.host.base_url + "/images/Ab1.png"
        viewer = self.host.base_url + "/image/Ab1"
        same = self.host.base_url + "/image/Ab1/delete/0123"
        # (what, image record, the deleteUrl expected or None when it must be left out)
        rows = [
            ("same host as the viewer", {"url": "https://cdn.elsewhere.test/Ab1.png", "url_viewer": viewer,
                                         "delete_url": same}, same),
            ("same host as the image", {"url": img, "delete_url": same}, same),
            ("host differs only in case", {"url": img, "delete_url": same.replace("localhost", "LOCALHOST")},
             same.replace("localhost", "LOCALHOST")),
            ("another host", {"url": img, "url_viewer": viewer, "delete_url": "http://evil.test/image/Ab1/delete/1"},
             None),
            ("not a web address", {"url": img, "delete_url": "javascript:alert(1)"}, None),
            ("a file address", {"url": img, "delete_url": "file:///etc/passwd"}, None),
            ("not a text", {"url": img, "delete_url": {"href": same}}, None),
            ("a list", {"url": img, "delete_url": [same]}, None),
            ("null", {"url": img, "delete_url": None}, None),
            ("far longer than any address", {"url": img, "delete_url": same + "x" * 9000}, None),
            ("absent", {"url": img}, None),
        ]
        for what, image, expected in rows:
            with self.subTest(what):
                self.host.push({"body": {"image": image}})
                result = self.upload(self.account(png))
                self.assertTrue(result["success"], result)
                if expected is None:
                    self.assertNotIn("deleteUrl", result)
                else:
                    self.assertEqual(result["deleteUrl"], expected)

    def test_upload_options_follow_the_usual_fields_only_when_set(self):
        png = self.make_file("photo.png")
        # (what, extra arguments, the fields expected after key, format, source, album_id, their values)
        rows = [
            ("none set", {}, [], {}),
            ("all set", {"expiration": 3600, "nsfw": True, "title": "Holiday \"1\""},
             ["expiration", "nsfw", "title"], {"expiration": b"3600", "nsfw": b"1", "title": 'Holiday "1"'.encode()}),
            ("never expires, not sensitive", {"expiration": 0, "nsfw": False, "title": None}, [], {}),
            ("title only", {"title": "Ünïcode"}, ["title"], {"title": "Ünïcode".encode()}),
        ]
        for what, extra, fields, values in rows:
            with self.subTest(what):
                self.host.push({"body": {"image": {"url": self.host.base_url + "/i.png"}}})
                self.assertTrue(self.upload(self.account(png, albumId="alb", **extra))["success"])
                req = self.host.uploads()[-1]
                self.assertEqual(req.fields(), ["key", "format", "source", "album_id"] + fields)
                for name, value in values.items():
                    self.assertEqual(req.part(name).sha256, hashlib.sha256(value).hexdigest(), name)
        answer = self.dispatch.call("upload_image", self.account(png, expiration="soon"))
        self.assertIn("err", answer)
        self.assertIn("expiration", answer["err"])

    def test_transport_failures_carry_curls_reasons(self):
        png = self.make_file("photo.png")
        port = closed_port()
        refused = self.upload(self.account(png, apiUrl="http://localhost:%d/api/1/upload" % port))
        self.assertFalse(refused["success"])
        self.assertRegex(refused["error"], r"^Network request failed: .+ -> Couldn't connect to server -> .*%d" % port)

        self.host.push({"drop": True})
        dropped = self.upload(self.account(png))
        self.assertRegex(dropped["error"], r"^Network request failed: .* -> Server returned nothing")

        self.host.push({"cut": 20})
        cut = self.upload(self.account(png))
        self.assertFalse(cut["success"])
        self.assertRegex(cut["error"], r"^Failed to read response body: .* -> transfer closed with \d+ bytes remaining")
        self.assert_ten_slots_free()

    def test_file_name_of_paths(self):
        sub = self.dir / "dir"
        sub.mkdir()
        (sub / "photo.png").write_bytes(b"x")
        cases = [(str(sub / "photo.png"), "photo.png", True), (str(sub) + "/", "dir", False),
                 (str(sub) + "/..", "image.jpg", False), ("", "image.jpg", False), ("/", "image.jpg", False)]
        for path, name, ok in cases:
            with self.subTest(path):
                result = self.upload(self.account(path))
                self.assertEqual(result["fileName"], name)
                self.assertEqual(result["success"], ok)


class WireTests(UploadCase):
    def test_account_form_fields_headers_and_order(self):
        data = os.urandom(3000)
        path = self.make_file("photo.png", data)
        result = self.upload(self.account(path, apiUrl=" \t" + self.host.upload_url + "\n ", apiKey="  key with spaces ",
                                          albumId="  alb1 "))
        self.assertTrue(result["success"], result)
        self.assertEqual(result["fileName"], "photo.png")
        (req,) = self.host.uploads()
        self.assertEqual((req.method, req.path, req.version), ("POST", "/api/1/upload", "HTTP/1.1"))
        self.assertEqual(req.fields(), ["key", "format", "source", "album_id"])
        self.assertEqual(req.part("key").value, "  key with spaces ")
        self.assertEqual(req.part("format").value, "json")
        self.assertEqual(req.part("album_id").value, "  alb1 ")
        source = req.part("source")
        self.assertEqual(source.raw_headers, [b'Content-Disposition: form-data; name="source"; filename="photo.png"'])
        self.assertEqual((source.size, source.sha256), (len(data), sha(data)))
        self.assertEqual(req.part("key").raw_headers, [b'Content-Disposition: form-data; name="key"'])

        h = req.headers
        self.assertRegex(h["content-type"], r"^multipart/form-data; boundary=[0-9a-f]{16}(-[0-9a-f]{16}){3}$")
        self.assertEqual(int(h["content-length"]), req.body_size)
        self.assertEqual(h["user-agent"], "CorvaneDesktopUploader/1.0")
        self.assertEqual(h["accept"], "*/*")
        for absent in ("accept-encoding", "expect", "cookie", "transfer-encoding"):
            self.assertNotIn(absent, h)
        boundary = h["content-type"].split("boundary=")[1].encode()
        self.assertTrue(req.body.startswith(b"--" + boundary + b"\r\n"))
        self.assertTrue(req.body.endswith(b"\r\n--" + boundary + b"--\r\n"))

        self.upload(self.account(path))
        second = self.host.uploads()[1]
        self.assertNotEqual(second.headers["content-type"], h["content-type"], "the boundary must be fresh")
        self.assertEqual(second.fields(), ["key", "format", "source"])

    def test_large_file_sent_whole_without_expect(self):
        data = os.urandom(3 * 1024 * 1024 + 17)
        result = self.upload(self.account(self.make_file("big.jpg", data)))
        self.assertTrue(result["success"], result)
        (req,) = self.host.uploads()
        self.assertNotIn("expect", req.headers)
        self.assertEqual((req.part("source").size, req.part("source").sha256), (len(data), sha(data)))

    def test_file_name_escaping(self):
        name = 'a"b\\c\rd\ne \u00e9.png'
        result = self.upload(self.account(self.make_file(name)))
        self.assertEqual(result["fileName"], name)
        (req,) = self.host.uploads()
        # A line break would end the header line, so it goes as the browsers' %0D / %0A.
        expected = 'Content-Disposition: form-data; name="source"; filename="a\\"b\\\\c%0Dd%0Ae \u00e9.png"'
        self.assertEqual(req.part("source").raw_headers, [expected.encode("utf-8")])
        self.assertEqual(req.part("source").filename, 'a"b\\c%0Dd%0Ae \u00e9.png')

    def test_file_name_cannot_add_header_lines(self):
        result = self.upload(self.account(self.make_file("x\r\nContent-Type: text-html\r\n.png")))
        self.assertTrue(result["success"], result)
        (req,) = self.host.uploads()
        self.assertEqual(req.part("source").raw_headers,
                         [b'Content-Disposition: form-data; name="source"; filename="x%0D%0AContent-Type: text-html%0D%0A.png"'])

    def test_guest_ignores_account_arguments(self):
        path = self.make_file("g.png")
        result = self.upload({"filePath": path, "apiUrl": "https://evil.test/api/1/upload", "apiKey": "acct",
                              "albumId": "alb", "isGuest": True})
        self.assertTrue(result["success"], result)
        (req,) = self.host.uploads()
        self.assertEqual(req.fields(), ["key", "format", "source"])
        self.assertEqual(req.part("key").value, GUEST_KEY)

    def test_blank_album_is_not_sent(self):
        for album in ("   ", "", "\u3000", None):
            with self.subTest(album=album):
                self.upload(self.account(self.make_file("a.png"), albumId=album))
                self.assertEqual(self.host.uploads()[-1].fields(), ["key", "format", "source"])


class LimitTests(UploadCase):
    def test_ten_at_once_and_waiters_in_order(self):
        paths = [self.make_file("f%02d.png" % i, b"before %d" % i) for i in range(1, 14)]
        self.host.push(*[{"hold": True}] * 13)
        ids = [self.dispatch.start("upload_image", self.account(p)) for p in paths[:10]]
        self.assertTrue(self.host.wait_until(lambda: self.host.in_flight == 10, 20))
        for p in paths[10:]:
            ids.append(self.dispatch.start("upload_image", self.account(p)))
            # The dispatcher runs both calls where they are read, in order: once this answers, the upload
            # before it has joined the line for a slot, so the three wait in this order.
            self.assertEqual(self.dispatch.call("cancel_upload", {"uploadId": "none-such"})["ok"], False)
        self.assertFalse(self.host.wait_until(lambda: len(self.host.requests) > 10, 0.5),
                         "an eleventh upload ran while ten held their slots")
        # Written now, while it waits: the upload must read it only once it has a slot.
        pathlib.Path(paths[10]).write_bytes(b"after")
        for n in (11, 12, 13):
            self.host.release(1)
            self.assertTrue(self.host.wait_until(lambda: len(self.host.requests) == n, 20))
            self.assertEqual(self.host.in_flight, 10)
        arrived = [r.part("source").filename for r in self.host.uploads()[10:]]
        self.assertEqual(arrived, ["f11.png", "f12.png", "f13.png"])
        self.assertEqual(self.host.uploads()[10].part("source").sha256, sha(b"after"))
        self.host.release(10)
        for i in ids:
            self.assertTrue(self.dispatch.wait(i)["ok"]["success"])
        self.assertEqual(self.host.max_in_flight, 10)
        self.assert_ten_slots_free()


class ConnectionTests(UploadCase):
    extra_settings = {"idleLifetimeMs": 1000}

    def test_sequential_uploads_reuse_one_connection(self):
        path = self.make_file("seq.png")
        for _ in range(100):
            self.assertTrue(self.upload(self.account(path))["success"])
        self.assertEqual(len(self.host.uploads()), 100)
        self.assertEqual(self.host.connections, 1)

    def test_idle_connection_is_not_reused_after_its_lifetime(self):
        path = self.make_file("idle.png")
        self.upload(self.account(path))
        self.upload(self.account(path))
        self.assertEqual(self.host.connections, 1)
        time.sleep(2.5)
        self.assertTrue(self.upload(self.account(path))["success"])
        self.assertEqual(self.host.connections, 2)

    def test_reused_connection_closed_after_the_whole_body_is_not_sent_again(self):
        # The host may have stored a form it read whole before it closed: curl must not send it again.
        path = self.make_file("once.png")
        self.assertTrue(self.upload(self.account(path))["success"])
        self.host.push({"drop": True})
        dropped = self.upload(self.account(path))
        self.assertFalse(dropped["success"])
        self.assertEqual(dropped["errorKind"], "network-after-send")
        self.assertEqual(len(self.host.uploads()), 2, "the dropped form reached the host once")

    def test_concurrent_uploads_open_at_most_ten_connections(self):
        path = self.make_file("par.png")
        self.host.push(*[{"delay": 0.05}] * 40)
        ids = [self.dispatch.start("upload_image", self.account(path)) for _ in range(40)]
        for i in ids:
            self.assertTrue(self.dispatch.wait(i)["ok"]["success"])
        self.assertLessEqual(self.host.connections, 10)
        self.assertLessEqual(self.host.max_in_flight, 10)


class TimeoutTests(UploadCase):
    extra_settings = {"totalTimeoutMs": 2000}

    def test_host_that_never_answers_is_a_network_failure(self):
        self.host.push({"hang": True})
        started = time.monotonic()
        result = self.upload(self.account(self.make_file("h.png")))
        # Only the 2 s setting ends it within half the default 300 s; how fast this machine is does not matter.
        self.assertLess(time.monotonic() - started, 150)
        self.assertFalse(result["success"])
        self.assertRegex(result["error"], r"^Network request failed: .* -> Timeout was reached -> .*timed out")
        self.assert_ten_slots_free()

    def test_time_waiting_for_a_slot_does_not_count(self):
        path = self.make_file("w.png")
        # Each request takes 0.7 s; the last ten wait 2.1 s for a slot first, beyond the 2 s limit.
        self.host.push(*[{"delay": 0.7}] * 40)
        ids = [self.dispatch.start("upload_image", self.account(path)) for _ in range(40)]
        for i in ids:
            result = self.dispatch.wait(i)["ok"]
            self.assertTrue(result["success"], result)


class ConnectTimeoutTests(UploadCase):
    extra_settings = {"connectTimeoutMs": 500}

    def stalled_listener(self):
        """A loopback port whose accept queue is full: the kernel drops further SYNs, so connecting hangs."""
        server = socket.socket()
        server.bind(("127.0.0.1", 0))
        server.listen(0)
        self.addCleanup(server.close)
        port = server.getsockname()[1]
        fillers = []
        for _ in range(4):
            filler = socket.socket()
            filler.setblocking(False)
            self.addCleanup(filler.close)
            fillers.append(filler)
            try:
                filler.connect(("127.0.0.1", port))
            except BlockingIOError:
                pass
        # With a backlog of 0 one connection made and not accepted fills the queue: wait until one is.
        deadline = time.monotonic() + 20
        while not any(_connected(f) for f in fillers):
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, "no connection to the stalled listener was made")
            select.select([], fillers, [], min(left, 0.5))
        return port

    def test_host_that_cannot_be_reached_fails_at_the_connect_limit(self):
        port = self.stalled_listener()
        started = time.monotonic()
        result = self.upload(self.account(self.make_file("c.png"), apiUrl="http://localhost:%d/api/1/upload" % port))
        # The total limit is the default 300 s: only the 0.5 s connect limit can have ended this within half of it.
        self.assertLess(time.monotonic() - started, 150)
        self.assertFalse(result["success"])
        self.assertRegex(result["error"],
                         r"^Network request failed: .* -> Timeout was reached -> "
                         r"(Failed to connect to localhost port %d|Connection timeout after \d+ ms)" % port)
        self.assert_ten_slots_free()


class RedirectTests(UploadCase):
    def test_307_and_308_post_the_form_again(self):
        data = os.urandom(5000)
        path = self.make_file("r.png", data)
        for status in (307, 308):
            with self.subTest(status=status):
                start = len(self.host.uploads())
                self.host.push({"status": status, "redirect": "/api/1/moved"})
                self.assertTrue(self.upload(self.account(path))["success"])
                first, second = self.host.uploads()[start:]
                self.assertEqual((second.method, second.path), ("POST", "/api/1/moved"))
                self.assertEqual(second.fields(), first.fields())
                self.assertEqual(second.part("source").sha256, sha(data))

    def test_301_302_303_continue_as_get_without_the_form(self):
        path = self.make_file("r.png")
        for status in (301, 302, 303):
            with self.subTest(status=status):
                start = len(self.host.uploads())
                self.host.push({"status": status, "redirect": self.host.base_url + "/done"})
                result = self.upload(self.account(path))
                self.assertTrue(result["success"], result)
                _, second = self.host.uploads()[start:]
                self.assertEqual((second.method, second.path, second.body_size), ("GET", "/done", 0))
                self.assertNotIn("content-length", second.headers)

    def test_ten_redirects_are_followed_and_eleven_fail(self):
        path = self.make_file("r.png")
        self.host.push(*[{"status": 307, "redirect": "/hop/%d" % i} for i in range(10)])
        self.assertTrue(self.upload(self.account(path))["success"])
        self.assertEqual(len(self.host.uploads()), 11)
        self.host.push(*[{"status": 307, "redirect": "/hop/%d" % i} for i in range(11)])
        result = self.upload(self.account(path))
        self.assertFalse(result["success"])
        self.assertRegex(result["error"], r"^Network request failed: .*redirects")
        self.assertEqual(len(self.host.uploads()), 22)
        self.assert_ten_slots_free()

    def test_redirect_off_the_allowed_hosts_is_not_followed(self):
        path = self.make_file("r.png")
        target = "http://127.0.0.1:%d/api/1/upload" % self.host.port
        self.host.push({"status": 307, "redirect": target})
        result = self.upload(self.account(path))
        self.assert_failed(result, "Network request failed: error sending request -> "
                                   "redirect to a host that is not allowed -> " + target)
        self.assertEqual(len(self.host.uploads()), 1)


if __name__ == "__main__":
    unittest.main()
