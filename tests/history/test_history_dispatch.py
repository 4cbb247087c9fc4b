"""The upload history through corvane-dispatch against the fake image host: what is recorded, the
history commands and their argument errors, a damaged file, a full disk and two processes at once."""

import datetime
import hashlib
import json
import os
import pathlib
import re
import sqlite3
import subprocess
import tempfile
import threading
import unittest

from tests.fixtures.fake_image_host import FakeImageHost

ROOT = pathlib.Path(__file__).resolve().parents[2]
DISPATCH = os.environ.get("CORVANE_DISPATCH", str(ROOT / "build" / "bin" / "corvane-dispatch"))
APP_FOLDER = "com.corvane.uploader"
GUEST_KEY = "guest-key-5e1f0c9a7b3d"
ACCOUNT_KEY = "account-key-93b7d2e4a1c6"
_PROXY_VARS = {"http_proxy", "https_proxy", "all_proxy", "no_proxy", "ftp_proxy"}


class Session:
    """One corvane-dispatch --events with its own XDG_DATA_HOME; answers by id, events in order."""

    def __init__(self, settings, data_home):
        env = {k: v for k, v in os.environ.items() if k.lower() not in _PROXY_VARS}
        env["XDG_DATA_HOME"] = str(data_home)
        self.proc = subprocess.Popen([DISPATCH, "--settings", str(settings), "--events"], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, env=env)
        self._cond = threading.Condition()
        self.answers = {}
        self.events = []
        self._next = 0
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            with self._cond:
                if "event" in msg:
                    self.events.append(msg)
                else:
                    self.answers[msg["id"]] = msg
                self._cond.notify_all()

    def start(self, cmd, args):
        with self._cond:
            self._next += 1
            call_id = self._next
        self.proc.stdin.write((json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n").encode())
        self.proc.stdin.flush()
        return call_id

    def wait(self, call_id, timeout=30):
        with self._cond:
            if not self._cond.wait_for(lambda: call_id in self.answers, timeout):
                raise TimeoutError("no answer to call %s" % call_id)
            return self.answers[call_id]

    def call(self, cmd, args, timeout=30):
        return self.wait(self.start(cmd, args), timeout)

    def ok(self, cmd, args, timeout=30):
        answer = self.call(cmd, args, timeout)
        if "ok" not in answer:
            raise AssertionError("%s failed: %s" % (cmd, answer))
        return answer["ok"]

    def problems(self):
        with self._cond:
            return [e["payload"] for e in self.events if e["event"] == "history-problem"]

    def wait_problem(self, kind, timeout=10):
        with self._cond:
            self._cond.wait_for(lambda: any(e["payload"]["kind"] == kind for e in self.events
                                            if e["event"] == "history-problem"), timeout)
        return [p for p in self.problems() if p["kind"] == kind]

    def close(self, timeout=30):
        self.proc.stdin.close()
        code = self.proc.wait(timeout=timeout)
        self._reader.join(timeout=5)
        self.proc.stdout.close()
        return code


class HistoryCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)
        self.host = FakeImageHost().start()
        self.addCleanup(self.host.stop)
        self.settings = self.dir / "settings.json"
        self.settings.write_text(json.dumps({"guestApiUrl": self.host.upload_url, "guestApiKey": GUEST_KEY,
                                             "allowedHosts": ["localhost"]}))
        self.data_home = self.dir / "data"
        self.data_home.mkdir()
        self.sessions = []

    def tearDown(self):
        for s in self.sessions:
            if s.proc.poll() is None:
                self.assertEqual(s.close(), 0)

    def session(self):
        s = Session(self.settings, self.data_home)
        self.sessions.append(s)
        return s

    def end(self, session):
        self.assertEqual(session.close(), 0)

    @property
    def history_folder(self):
        return self.data_home / APP_FOLDER

    def make_file(self, name, size=2048, folder=None):
        folder = folder or self.dir / "pictures"
        folder.mkdir(parents=True, exist_ok=True)
        path = folder / name
        path.write_bytes(os.urandom(size))
        return str(path)

    def account(self, path, **more):
        args = {"filePath": path, "apiUrl": self.host.upload_url, "apiKey": ACCOUNT_KEY, "isGuest": False}
        args.update(more)
        return args

    def all_entries(self, session):
        entries, before = [], None
        while True:
            args = {"limit": 1000}
            if before is not None:
                args["before"] = before
            page = session.ok("history_query", args)
            entries += page["entries"]
            before = page["nextBefore"]
            if before is None:
                return entries


class RecordingTests(HistoryCase):
    def test_only_successes_are_recorded_and_never_a_key(self):
        s = self.session()
        ann = self.make_file("Ann's photo.png", 3000)
        first = s.ok("upload_image", self.account(ann, albumId="alb7", accountName="Ann"))
        self.assertTrue(first["success"])

        self.host.push({"status": 400, "body": {"status_code": 400, "error": {"message": "Bad file", "code": 1}}})
        failed = s.ok("upload_image", self.account(self.make_file("bad.png"), accountName="Ann"))
        self.assertFalse(failed["success"])

        self.host.push({"hold": True})
        held = s.start("upload_image", self.account(self.make_file("held.png"), uploadId="u1"))
        # The held request itself must have arrived: the previous one may still count in flight for a moment.
        self.assertTrue(self.host.wait_until(lambda: len(self.host.requests) >= 3 and self.host.in_flight >= 1))
        self.assertTrue(s.ok("cancel_upload", {"uploadId": "u1"}))
        self.assertEqual(s.wait(held)["ok"]["error"], "Upload cancelled")

        guest = s.ok("upload_image", {"filePath": ann, "apiUrl": "", "apiKey": "", "isGuest": True,
                                      "albumId": "ignored", "accountName": "Ann"})
        nameless = s.ok("upload_image", self.account(self.make_file("nameless.png")))

        entries = self.all_entries(s)
        self.assertEqual([e["fileName"] for e in entries], ["nameless.png", "Ann's photo.png", "Ann's photo.png"])
        self.assertEqual(list(entries[1].keys()),
                         ["id", "filePath", "fileName", "folder", "size", "uploadedAt", "account", "apiHost",
                          "albumId", "viewerUrl", "directUrl", "mediumUrl", "thumbUrl", "deleteUrl", "expiresAt"])
        by_account = {e["account"]: e for e in entries}
        self.assertEqual(set(by_account), {"", "guest", "Ann"})
        mine = by_account["Ann"]
        self.assertEqual(mine["filePath"], ann)
        self.assertEqual(mine["folder"], str(self.dir / "pictures"))
        self.assertEqual(mine["size"], 3000)
        self.assertEqual(mine["apiHost"], "localhost")
        self.assertEqual(mine["albumId"], "alb7")
        self.assertEqual((mine["viewerUrl"], mine["directUrl"], mine["mediumUrl"], mine["thumbUrl"]),
                         (first["urlViewer"], first["url"], first["mediumUrl"], first["thumbUrl"]))
        self.assertRegex(mine["uploadedAt"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ$")
        self.assertIsNone(by_account["guest"]["albumId"])
        self.assertEqual(by_account["guest"]["directUrl"], guest["url"])
        self.assertEqual(by_account[""]["directUrl"], nameless["url"])
        self.assertGreater(entries[0]["id"], entries[1]["id"])

        def assert_no_key():
            for f in self.history_folder.iterdir():
                data = f.read_bytes()
                for key in (ACCOUNT_KEY, GUEST_KEY):
                    self.assertNotIn(key.encode(), data, f.name)
        assert_no_key()  # the journal as it stands while running
        self.end(s)
        assert_no_key()
        self.assertTrue((self.history_folder / "history.sqlite3").stat().st_size > 0)

    def test_delete_address_and_expiry_are_kept(self):
        s = self.session()
        delete = self.host.base_url + "/image/Ab1/delete/99"
        self.host.push({"body": {"image": {"url": self.host.base_url + "/Ab1.png", "delete_url": delete}}})
        kept = s.ok("upload_image", self.account(self.make_file("kept.png"), expiration=86400))
        self.assertEqual(kept["deleteUrl"], delete)
        plain = s.ok("upload_image", self.account(self.make_file("plain.png")))
        self.assertNotIn("deleteUrl", plain)
        by_name = {e["fileName"]: e for e in self.all_entries(s)}
        self.assertEqual(by_name["kept.png"]["deleteUrl"], delete)
        uploaded = datetime.datetime.fromisoformat(by_name["kept.png"]["uploadedAt"].replace("Z", "+00:00"))
        expires = datetime.datetime.fromisoformat(by_name["kept.png"]["expiresAt"].replace("Z", "+00:00"))
        self.assertEqual(expires - uploaded, datetime.timedelta(days=1))
        self.assertIsNone(by_name["plain.png"]["deleteUrl"])
        self.assertIsNone(by_name["plain.png"]["expiresAt"])

    def test_a_success_answered_just_before_the_end_is_kept(self):
        s = self.session()
        paths = [self.make_file("last%d.png" % i) for i in range(20)]
        ids = [s.start("upload_image", self.account(p)) for p in paths]
        for i in ids:
            self.assertTrue(s.wait(i)["ok"]["success"])
        self.end(s)  # no query first: only the shutdown commits them
        again = self.session()
        self.assertEqual(sorted(e["filePath"] for e in self.all_entries(again)), sorted(paths))

    def test_two_processes_at_once_lose_no_row(self):
        a, b = self.session(), self.session()
        started = []
        for i in range(60):
            for name, s in (("a", a), ("b", b)):
                path = self.make_file("%s%d.png" % (name, i))
                started.append((s, s.start("upload_image", self.account(path))))
        for s, call_id in started:
            self.assertTrue(s.wait(call_id, 60)["ok"]["success"])
        self.end(a)
        entries = self.all_entries(b)
        self.assertEqual(len(entries), 120)
        self.assertEqual(len({e["id"] for e in entries}), 120)
        self.assertEqual(a.problems() + b.problems(), [])

    def test_history_off_records_nothing(self):
        self.settings.write_text(json.dumps({"guestApiUrl": self.host.upload_url, "guestApiKey": GUEST_KEY,
                                             "allowedHosts": ["localhost"], "historyEnabled": False}))
        s = self.session()
        self.assertTrue(s.ok("upload_image", self.account(self.make_file("x.png")))["success"])
        self.assertEqual(s.call("history_query", {"limit": 5})["err"], "the history is turned off")
        self.end(s)
        self.assertFalse(self.history_folder.exists())


class CommandTests(HistoryCase):
    def test_paging_search_delete_and_clear(self):
        s = self.session()
        trips = self.dir / "Trips" / "Ägypten"
        for name in ("one.png", "two.png", "three.png"):
            s.ok("upload_image", self.account(self.make_file(name, folder=trips)))
        for name in ("Pyramid_ÄGYPTEN.png", "cat.png"):
            s.ok("upload_image", self.account(self.make_file(name)))

        first = s.ok("history_query", {"limit": 2})
        self.assertEqual([e["fileName"] for e in first["entries"]], ["cat.png", "Pyramid_ÄGYPTEN.png"])
        second = s.ok("history_query", {"limit": 2, "before": first["nextBefore"]})
        self.assertEqual([e["fileName"] for e in second["entries"]], ["three.png", "two.png"])
        third = s.ok("history_query", {"limit": 2, "before": second["nextBefore"]})
        self.assertEqual([e["fileName"] for e in third["entries"]], ["one.png"])
        self.assertIsNone(third["nextBefore"])

        found = s.ok("history_query", {"limit": 10, "text": "  äGYPten\t"})
        self.assertEqual([e["fileName"] for e in found["entries"]],
                         ["Pyramid_ÄGYPTEN.png", "three.png", "two.png", "one.png"])
        self.assertEqual(s.ok("history_query", {"limit": 10, "text": "   "})["entries"][0]["fileName"], "cat.png")
        self.assertEqual(s.ok("history_query", {"limit": 10, "text": "%"})["entries"], [])

        ids = [e["id"] for e in found["entries"]]
        self.assertEqual(s.ok("history_delete", {"ids": [ids[0], ids[1], 424242]}), 2)
        self.assertEqual(s.ok("history_delete", {"ids": []}), 0)
        self.assertEqual(len(self.all_entries(s)), 3)
        self.assertEqual(s.ok("history_clear", {}), 3)
        self.assertEqual(s.ok("history_clear", None), 0)
        # An upload that finishes after a clear is kept.
        s.ok("upload_image", self.account(self.make_file("after.png")))
        self.assertEqual([e["fileName"] for e in self.all_entries(s)], ["after.png"])

    def test_deleted_entries_are_restored_with_their_ids(self):
        s = self.session()
        for name in ("one.png", "two.png", "three.png"):
            s.ok("upload_image", self.account(self.make_file(name), albumId="alb7", accountName="Ann"))
        before = self.all_entries(s)
        gone = before[:2]
        self.assertEqual(s.ok("history_delete", {"ids": [e["id"] for e in gone]}), 2)
        s.ok("upload_image", self.account(self.make_file("four.png")))
        # What history_query gave goes back as it was; an entry still there is left alone.
        self.assertEqual(s.ok("history_restore", {"entries": gone + before[2:]}), 2)
        after = self.all_entries(s)
        self.assertEqual(after[1:], before)
        self.assertEqual([e["fileName"] for e in s.ok("history_query", {"limit": 10, "text": "two"})["entries"]],
                         ["two.png"])
        self.assertEqual(s.ok("history_restore", {"entries": gone}), 0)
        broken = dict(gone[0], uploadedAt="yesterday")
        self.assertEqual(s.call("history_restore", {"entries": [gone[1], broken]}),
                         {"id": s._next, "err": "invalid args `entries` for command `history_restore`: field "
                                                "`uploadedAt`: invalid value: \"yesterday\", expected a time like "
                                                "\"2026-12-19T05:30:00Z\" at index 1"})
        # A refused call restores nothing, not even the entries before the bad one.
        s.ok("history_delete", {"ids": [gone[1]["id"]]})
        s.call("history_restore", {"entries": [gone[1], broken]})
        self.assertEqual(len(self.all_entries(s)), 3)

    def test_argument_errors(self):
        s = self.session()
        q = "invalid args `%s` for command `history_query`: "
        cases = [
            ("history_query", {}, q % "limit" + "command history_query missing required key limit"),
            ("history_query", None, q % "limit" + "command history_query missing required key limit"),
            ("history_query", {"limit": 0}, q % "limit" + "invalid value: integer `0`, expected an integer from 1 to 1000"),
            ("history_query", {"limit": 1001},
             q % "limit" + "invalid value: integer `1001`, expected an integer from 1 to 1000"),
            ("history_query", {"limit": -3}, q % "limit" + "invalid value: integer `-3`, expected an integer from 1 to 1000"),
            ("history_query", {"limit": 2.5}, q % "limit" + "invalid type: floating point `2.5`, expected a 64-bit integer"),
            ("history_query", {"limit": "10"}, q % "limit" + 'invalid type: string "10", expected a 64-bit integer'),
            ("history_query", {"limit": 10, "text": 5}, q % "text" + "invalid type: integer `5`, expected a string"),
            ("history_query", {"limit": 10, "before": True},
             q % "before" + "invalid type: boolean `true`, expected a 64-bit integer"),
            ("history_query", {"limit": 10, "before": 99999999999999999999},
             q % "before" + "invalid value: integer `99999999999999999999`, expected a 64-bit integer"),
            ("history_delete", {}, "invalid args `ids` for command `history_delete`: command history_delete missing "
                                   "required key ids"),
            ("history_delete", {"ids": 3},
             "invalid args `ids` for command `history_delete`: invalid type: integer `3`, expected a sequence"),
            ("history_delete", {"ids": [1, "2"]}, "invalid args `ids` for command `history_delete`: invalid type: "
                                                  'string "2", expected a 64-bit integer at index 1'),
            ("upload_image", self.account("/x.png", accountName=7),
             "invalid args `accountName` for command `upload_image`: invalid type: integer `7`, expected a string"),
        ]
        for cmd, args, error in cases:
            with self.subTest(cmd=cmd, args=args):
                self.assertEqual(s.call(cmd, args), {"id": s._next, "err": error})
        for limit in (1, 1000):
            self.assertEqual(s.ok("history_query", {"limit": limit, "text": None, "before": None}),
                             {"entries": [], "nextBefore": None})

    def test_a_nul_is_searched_like_any_text_and_a_long_text_is_refused(self):
        s = self.session()
        s.ok("upload_image", self.account(self.make_file("abc.png")))
        for text in ("ab\u0000c", "\u0000\u0000\u0000", "abc\u0000"):
            with self.subTest(text=text):
                self.assertEqual(s.ok("history_query", {"limit": 10, "text": text}),
                                 {"entries": [], "nextBefore": None})
        self.assertEqual(len(s.ok("history_query", {"limit": 10, "text": "abc"})["entries"]), 1)
        self.assertEqual(s.ok("history_query", {"limit": 10, "text": "é" * 4096})["entries"], [])
        self.assertEqual(s.call("history_query", {"limit": 10, "text": "é" * 4097}),
                         {"id": s._next, "err": "the search text is longer than 4096 characters"})


class DuplicateTests(HistoryCase):
    def find(self, session, paths, **who):
        args = {"paths": paths}
        args.update(who)
        return session.ok("history_find_uploaded", args)

    def test_content_sent_before_is_found_for_its_host_and_account_only(self):
        s = self.session()
        sent = self.make_file("sent.png", 200000)
        same = self.dir / "elsewhere" / "renamed copy.png"
        same.parent.mkdir()
        same.write_bytes(pathlib.Path(sent).read_bytes())
        other = self.make_file("other.png")
        first = s.ok("upload_image", self.account(sent, accountName="Ann"))
        self.assertTrue(first["success"])
        # The file went exactly once over the wire: the hash came from the bytes as they were sent.
        self.assertEqual(len(self.host.requests), 1)

        who = {"apiUrl": self.host.upload_url, "isGuest": False, "accountName": "Ann"}
        found = self.find(s, [sent, str(same), other, str(self.dir / "missing.png")], **who)
        self.assertEqual(len(found), 4)
        digest = hashlib.sha256(pathlib.Path(sent).read_bytes()).hexdigest()
        for entry in found[:2]:
            self.assertEqual(entry["contentHash"], digest)
            self.assertEqual(entry["filePath"], sent)
            self.assertEqual(entry["viewerUrl"], first["urlViewer"])
            self.assertEqual(entry["directUrl"], first["url"])
        self.assertIsNone(found[2])
        self.assertIsNone(found[3])
        # Another account, or the guest, has not uploaded it.
        self.assertEqual(self.find(s, [sent], apiUrl=self.host.upload_url, accountName="Bob"), [None])
        self.assertEqual(self.find(s, [sent], isGuest=True), [None])
        s.ok("upload_image", {"filePath": sent, "apiUrl": "", "apiKey": "", "isGuest": True})
        self.assertEqual(self.find(s, [sent], isGuest=True)[0]["account"], "guest")

    def test_a_prepared_upload_is_known_by_its_original_and_says_when_it_prepares(self):
        s = self.session()
        phone = self.dir / "phone.jpg"
        phone.write_bytes((ROOT / "tests" / "data" / "prepare" / "phone.jpg").read_bytes())
        prepare = {"removeLocation": True, "removeMetadata": False, "maxEdge": None, "maxBytes": None}
        done = s.ok("upload_image", self.account(str(phone), accountName="Ann", uploadId="p1", prepare=prepare))
        self.assertTrue(done["success"])
        self.assertNotEqual(self.host.requests[0].part("source").content, phone.read_bytes())
        found = self.find(s, [str(phone)], apiUrl=self.host.upload_url, accountName="Ann")
        self.assertEqual(found[0]["contentHash"], hashlib.sha256(phone.read_bytes()).hexdigest())
        mine = [e for e in s.events if e["payload"].get("uploadId") == "p1"]
        self.assertEqual(mine[0], {"event": "upload-preparing", "payload": {"uploadId": "p1"}})
        self.assertEqual([e["event"] for e in mine[1:]], ["upload-progress"] * (len(mine) - 1))
        self.assertGreater(len(mine), 1)
        # Without prepare nothing is prepared and nothing says so.
        s.ok("upload_image", self.account(self.make_file("plain.png"), uploadId="p2"))
        self.assertNotIn("upload-preparing", [e["event"] for e in s.events if e["payload"].get("uploadId") == "p2"])
        self.end(s)
        # Test settings whose files are no images may turn preparation off: the file goes as it is.
        self.settings.write_text(json.dumps({"guestApiUrl": self.host.upload_url, "guestApiKey": GUEST_KEY,
                                             "allowedHosts": ["localhost"], "prepareEnabled": False}))
        off = self.session()
        self.assertTrue(off.ok("upload_image", self.account(str(phone), prepare=prepare))["success"])
        self.assertEqual(self.host.requests[-1].part("source").content, phone.read_bytes())

    def test_argument_errors_and_history_off(self):
        s = self.session()
        for args, text in [({}, "missing required key paths"), ({"paths": "a.png"}, "`paths`"),
                           ({"paths": [1]}, "`paths`"), ({"paths": [], "isGuest": "yes"}, "`isGuest`")]:
            answer = s.call("history_find_uploaded", args)
            self.assertIn("err", answer, args)
            self.assertIn(text, answer["err"])
        self.assertEqual(self.find(s, []), [])
        self.end(s)
        self.settings.write_text(json.dumps({"guestApiUrl": self.host.upload_url, "guestApiKey": GUEST_KEY,
                                             "allowedHosts": ["localhost"], "historyEnabled": False}))
        off = self.session()
        self.assertIn("err", off.call("history_find_uploaded", {"paths": []}))


class ProblemTests(HistoryCase):
    def test_a_damaged_file_is_kept_aside_once_and_a_new_history_started(self):
        self.history_folder.mkdir()
        damaged = b"this is no database\n" * 300
        (self.history_folder / "history.sqlite3").write_bytes(damaged)
        s = self.session()
        self.assertEqual(s.problems(), [])  # told at the first use, not at the start
        self.assertTrue(s.ok("upload_image", self.account(self.make_file("a.png")))["success"])
        self.assertEqual([e["fileName"] for e in self.all_entries(s)], ["a.png"])
        s.ok("upload_image", self.account(self.make_file("b.png")))
        self.assertEqual(len(self.all_entries(s)), 2)
        moved = s.problems()
        self.assertEqual(len(moved), 1, moved)
        self.assertEqual(moved[0]["kind"], "moved-aside")
        self.assertRegex(moved[0]["detail"], r"^history\.sqlite3\.broken-\d{8}T\d{6}Z$")
        self.assertEqual((self.history_folder / moved[0]["detail"]).read_bytes(), damaged)
        self.end(s)

    def test_a_link_is_refused_once_and_uploads_go_on(self):
        self.history_folder.mkdir()
        theirs = self.dir / "theirs.sqlite3"
        db = sqlite3.connect(theirs)
        db.execute("CREATE TABLE theirs (x)")
        db.commit()
        db.close()
        before = theirs.read_bytes()
        (self.history_folder / "history.sqlite3").symlink_to(theirs)
        s = self.session()
        for name in ("a.png", "b.png"):
            self.assertTrue(s.ok("upload_image", self.account(self.make_file(name)))["success"])
        answer = s.call("history_query", {"limit": 10})
        self.assertIn("symbolic link", answer["err"])
        refused = s.wait_problem("link-refused")
        self.assertEqual([p["kind"] for p in s.problems()], ["link-refused"])
        self.assertIn("symbolic link", refused[0]["detail"])
        self.end(s)
        self.assertEqual(theirs.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in self.dir.iterdir() if p.name.startswith("theirs")), ["theirs.sqlite3"])
        self.assertTrue((self.history_folder / "history.sqlite3").is_symlink())

    def test_a_full_disk_fails_the_write_not_the_upload(self):
        mount = self.data_home
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k,mode=0700", "tmpfs", str(mount)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            self.fail("this test needs a small tmpfs (run as root): mount said " + done.stderr.strip())
        self.addCleanup(lambda: subprocess.run(["umount", "-l", str(mount)], check=False))
        s = self.session()
        self.assertTrue(s.ok("upload_image", self.account(self.make_file("before.png")))["success"])
        self.assertEqual(len(self.all_entries(s)), 1)
        # Fill what is left of the disk.
        with open(mount / "filler", "wb", buffering=0) as f:
            for block in (65536, 4096, 512, 1):
                try:
                    while True:
                        f.write(b"\0" * block)
                except OSError:
                    pass
        answer = s.ok("upload_image", self.account(self.make_file("after.png")))
        self.assertTrue(answer["success"])
        self.assertTrue(answer["url"])
        failed = s.wait_problem("write-failed")
        self.assertEqual(len(failed), 1, s.problems())
        self.assertIn("full", failed[0]["detail"])
        self.assertEqual([p["kind"] for p in s.problems()], ["write-failed"])
        self.end(s)


if __name__ == "__main__":
    unittest.main()
