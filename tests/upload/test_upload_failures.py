"""Each way an upload fails, through the dispatcher: the kind it answers with, the host's status where
one came and the pause the host asked for; a success carries none of the three."""

import email.utils
import pathlib
import time
import unittest

from tests.fixtures.fake_image_host import FakeImageHost, closed_port
from tests.fixtures.raw_host import BrokenHandshake
from tests.upload.test_upload_dispatch import ADDRESS_REFUSED, REPLIES, ROOT, ConnectTimeoutTests, UploadCase

NO_SUCH_HOST = "no-such-host.invalid"
ANY = object()  # a member that must be present, whatever its value


def http_date(offset):
    return email.utils.formatdate(time.time() + offset, usegmt=True)


class KindCase(UploadCase):
    def broken_tls(self, mode):
        host = BrokenHandshake(mode).start()
        self.addCleanup(host.stop)
        return "https://localhost:%d/api/1/upload" % host.port

    def own_host(self, reply):
        """A host of its own: its first request comes on a fresh connection, which curl never sends again."""
        host = FakeImageHost().start()
        self.addCleanup(host.stop)
        host.push(reply)
        return host

    def assert_kind(self, result, kind, status, retry_after, text):
        self.assertFalse(result["success"], result)
        self.assertTrue(result["error"].startswith(text), result)
        self.assertEqual(result["errorKind"], kind, result)
        self.assertEqual(result.get("httpStatus"), status, result)
        if isinstance(retry_after, range):
            self.assertIn(result.get("retryAfter"), retry_after, result)
        else:
            self.assertEqual(result.get("retryAfter"), retry_after, result)


class WaitLimitKindTests(KindCase):
    """The failures that only a time limit ends: the host takes the connection or the request and never
    answers, so a slow machine only makes them take longer and cannot turn them into another kind."""
    extra_settings = {"connectTimeoutMs": 1000, "totalTimeoutMs": 3000, "historyEnabled": False}

    def test_each_time_limit_has_its_kind(self):
        png = self.make_file("photo.png")
        stalled = ConnectTimeoutTests.stalled_listener(self)
        rows = [
            ("connecting never ends", "http://localhost:%d/api/1/upload" % stalled, "network-before-send"),
            ("TLS handshake never ends", self.broken_tls("stall"), "network-before-send"),
        ]
        for what, url, kind in rows:
            with self.subTest(what):
                self.assert_kind(self.upload(self.account(png, apiUrl=url)), kind, None, None,
                                 "Network request failed: ")
        with self.subTest("no answer after the whole body"):
            # The host keeps the request it has read whole until the client gives up on it.
            host = self.own_host({"hold": True})
            self.assert_kind(self.upload(self.account(png, apiUrl=host.upload_url)), "timed-out", None, None,
                             "Network request failed: ")
            (request,) = host.uploads()
            self.assertEqual(request.part("source").size, 2048)
        self.assert_ten_slots_free()


class FailureKindTests(KindCase):
    # The client's own limits stay the build's (30 s to connect, 300 s in all): every host here answers
    # or closes at once, so however slow the machine, no time limit decides a row.
    extra_settings = {"allowedHosts": ["localhost", NO_SUCH_HOST], "historyEnabled": False}

    def test_every_failure_has_its_kind_and_status(self):
        png = self.make_file("photo.png")
        html = lambda status, **more: dict({"status": status, "body": "<html>busy</html>",
                                            "content_type": "text/html"}, **more)
        error = lambda status, message, **more: dict({"status": status, "body": {"error": {"message": message}}},
                                                      **more)
        long_url = "http://localhost/" + "a" * 9000
        # (what, args, reply to push or None, errorKind, httpStatus or None, retryAfter or None, error's start)
        rows = [
            ("address not allowed", self.account(png, apiUrl="https://elsewhere.test/api/1/upload"), None,
             "not-allowed", None, None, ADDRESS_REFUSED),
            ("IP address host", self.account(png, apiUrl="http://127.0.0.1:%d/api/1/upload" % self.host.port), None,
             "not-allowed", None, None, ADDRESS_REFUSED),
            ("redirect off the allowed hosts", self.account(png),
             {"status": 307, "redirect": "http://127.0.0.1:%d/api/1/upload" % self.host.port}, "not-allowed", None,
             None,
             "Network request failed: error sending request -> redirect to a host that is not allowed"),
            ("missing file", self.account(str(self.dir / "nope.png")), None, "local-file", None, None,
             "Failed to read local file: "),
            ("image that cannot be prepared",
             dict(self.account(str(ROOT / "tests" / "data" / "prepare" / "corrupt.jpg")),
                  prepare={"removeLocation": True}), None, "prepare-failed", None, None, "Failed to prepare image: "),
            ("connection refused", self.account(png, apiUrl="http://localhost:%d/api/1/upload" % closed_port()),
             None, "network-before-send", None, None, "Network request failed: "),
            ("name not found", self.account(png, apiUrl="http://%s/api/1/upload" % NO_SUCH_HOST), None,
             "network-before-send", None, None, "Network request failed: "),
            ("TLS answered in plain text", self.account(png, apiUrl=self.broken_tls("garbage")), None,
             "network-before-send", None, None, "Network request failed: "),
            ("reset in the TLS handshake", self.account(png, apiUrl=self.broken_tls("reset")), None,
             "network-before-send", None, None, "Network request failed: "),
            ("closed after the whole body", self.account(png, apiUrl=self.own_host({"drop": True}).upload_url), None,
             "network-after-send", None, None, "Network request failed: "),
            ("reply cut short", self.account(png), {"cut": 20}, "network-after-send", 200, None,
             "Failed to read response body: "),
            ("reply past 1 MiB", self.account(png), {"body": "x" * ((1 << 20) + 10)}, "reply-too-large", 200, None,
             "Failed to read response body: "),
            ("address past 8 KiB", self.account(png), {"body": {"image": {"url": long_url}}}, "reply-unreadable", 200,
             None, "Server returned an unusable response (HTTP 200)"),
            ("200 not JSON", self.account(png), html(200), "reply-unreadable", 200, None,
             "Server returned non-JSON response (HTTP 200)"),
            ("500 not JSON", self.account(png), html(500), "reply-unreadable", 500, None,
             "Server returned non-JSON response (HTTP 500)"),
            ("500 with neither", self.account(png), {"status": 500, "body": {"status_code": 500}}, "host-refused",
             500, None, "Upload failed (HTTP 500)"),
            ("400 with image only", self.account(png), {"status": 400, "body": {"image": {"url": "x"}}},
             "host-refused", 400, None, "Upload failed (HTTP 400)"),
            ("429, pause past the cap", self.account(png), error(429, "Slow down", headers={"Retry-After": "120"}),
             "host-refused", 429, 30, "Slow down"),
            ("502 not JSON", self.account(png), html(502), "host-refused", 502, None,
             "Server returned non-JSON response (HTTP 502)"),
            ("503 with a message and a pause", self.account(png),
             error(503, "Over capacity", headers={"Retry-After": "7"}), "host-refused", 503, 7, "Over capacity"),
            ("503, pause as a date", self.account(png), html(503, headers={"Retry-After": http_date(20)}),
             "host-refused", 503, range(10, 21), "Server returned non-JSON response (HTTP 503)"),
            ("504, pause as a past date", self.account(png), html(504, headers={"Retry-After": http_date(-3600)}),
             "host-refused", 504, 0, "Server returned non-JSON response (HTTP 504)"),
            ("503, pause unreadable", self.account(png), html(503, headers={"Retry-After": "soon"}), "host-refused",
             503, None, "Server returned non-JSON response (HTTP 503)"),
            ("wrong key, 400", self.account(png), {"status": 400, "body": (REPLIES / "05-wrong-key.json").read_bytes()},
             "host-message", 400, None, "Guest API is disabled."),
            ("wrong key, 403", self.account(png), error(403, "Guest API is disabled."), "host-message", 403, None,
             "Guest API is disabled."),
            ("file too big for the host", self.account(png),
             {"status": 400, "body": (REPLIES / "10-oversize-15MB-over-2MB-setting.json").read_bytes()},
             "host-message", 400, None, "File too big - max 2 MB"),
            ("200 with an error", self.account(png), error(200, "No can do"), "host-message", 200, None, "No can do"),
            ("400 with a pause", self.account(png), error(400, "Later", headers={"Retry-After": "3"}), "host-message",
             400, 3, "Later"),
        ]
        for what, args, reply, kind, status, retry_after, text in rows:
            with self.subTest(what):
                if reply is not None:
                    self.host.push(reply)
                self.assert_kind(self.upload(args), kind, status, retry_after, text)
        self.assert_ten_slots_free()

    def test_a_cancelled_upload_is_its_own_kind(self):
        self.host.push({"hold": True})
        before = len(self.host.uploads())
        call = self.dispatch.start("upload_image", dict(self.account(self.make_file("c.png")), uploadId="u1"))
        self.assertTrue(self.host.wait_until(lambda: len(self.host.requests) > before))
        self.assertEqual(self.dispatch.call("cancel_upload", {"uploadId": "u1"}), {"id": call + 1, "ok": True})
        result = self.dispatch.wait(call)["ok"]
        self.assertEqual((result["error"], result["errorKind"]), ("Upload cancelled", "cancelled"))
        self.assertNotIn("httpStatus", result)

    def test_successes_carry_none_of_the_three(self):
        png = self.make_file("photo.png")
        for what, reply in [("plain", {}),
                            ("with a delete address", {"body": (REPLIES / "01-success-small-png.json").read_bytes()}),
                            ("201 with a pause", {"status": 201, "headers": {"Retry-After": "5"}})]:
            with self.subTest(what):
                self.host.push(reply)
                result = self.upload(self.account(png))
                self.assertTrue(result["success"], result)
                for member in ("errorKind", "httpStatus", "retryAfter"):
                    self.assertNotIn(member, result)


if __name__ == "__main__":
    unittest.main()
