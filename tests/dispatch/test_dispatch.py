"""corvane-dispatch answers the commands as the page would get them: one JSON
call a line in, one answer a line out, ids echoed, in the order calls finish."""

import json
import os
import pathlib
import select
import socket
import subprocess
import tempfile
import threading
import time
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
DISPATCH = os.environ.get("CORVANE_DISPATCH", str(ROOT / "build" / "bin" / "corvane-dispatch"))


class Tool:
    """One running corvane-dispatch, fed and read line by line."""

    def __init__(self, *args):
        self.proc = subprocess.Popen([DISPATCH, *args], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE)
        self._buf = b""

    def send_raw(self, line):
        self.proc.stdin.write(line if isinstance(line, bytes) else line.encode())
        self.proc.stdin.write(b"\n")
        self.proc.stdin.flush()

    def send(self, call):
        self.send_raw(json.dumps(call))

    def read_line(self, timeout=20):
        deadline = time.monotonic() + timeout
        fd = self.proc.stdout.fileno()
        while b"\n" not in self._buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise AssertionError("no answer within %s s" % timeout)
            ready, _, _ = select.select([fd], [], [], left)
            if ready:
                chunk = os.read(fd, 65536)
                if not chunk:
                    raise AssertionError("the tool ended without answering")
                self._buf += chunk
        line, _, self._buf = self._buf.partition(b"\n")
        return line.decode()

    def answer(self, timeout=20):
        return json.loads(self.read_line(timeout))

    def call(self, call):
        self.send(call)
        return self.answer()

    def close(self, timeout=20):
        self.proc.stdin.close()
        rest = self.proc.stdout.read()
        code = self.proc.wait(timeout)
        self.proc.stdout.close()
        self.proc.stderr.close()
        return code, self._buf + rest


class DispatchCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)

    def start(self, *args):
        tool = Tool(*args)

        def stop():
            code, rest = tool.close()
            self.assertEqual(code, 0)
            self.assertEqual(rest, b"", "answers nobody asked for")

        self.addCleanup(stop)
        return tool

    def touch(self, rel):
        p = self.dir / rel
        p.parent.mkdir(parents=True, exist_ok=True)
        p.write_bytes(b"x")
        return str(p)


class Commands(DispatchCase):
    def test_expand_answers_the_image_list(self):
        tool = self.start()
        for rel in ["pics/b.png", "pics/A.jpeg", "pics/sub/c.webp", "pics/readme.txt"]:
            self.touch(rel)
        d = str(self.dir / "pics")
        self.assertEqual(tool.call({"id": 1, "cmd": "expand_image_paths", "args": {"paths": [d]}}),
                         {"id": 1, "ok": [d + "/A.jpeg", d + "/b.png", d + "/sub/c.webp"]})
        self.assertEqual(tool.call({"id": 2, "cmd": "expand_image_paths", "args": {"paths": []}}),
                         {"id": 2, "ok": []})

    def test_ids_are_echoed_as_written(self):
        tool = self.start()
        ids = ['"text"', "7", "2.50", '{"a": [1, 2]}', "null", "-0", '"\\u00fc"']
        for raw in ids:
            tool.send_raw('{"id": %s, "cmd": "expand_image_paths", "args": {"paths": []}}' % raw)
            self.assertEqual(tool.read_line(), '{"id":%s,"ok":[]}' % raw)
        tool.send_raw('{"cmd": "expand_image_paths", "args": {"paths": []}}')
        self.assertEqual(tool.read_line(), '{"id":null,"ok":[]}')

    def test_exports_write_files_or_answer_the_error(self):
        tool = self.start()
        out = self.dir / "links.txt"
        self.assertEqual(tool.call({"id": "t", "cmd": "export_txt", "args": {"path": str(out), "content": "a\nb"}}),
                         {"id": "t", "ok": None})
        self.assertEqual(out.read_bytes(), b"a\nb")
        bad = tool.call({"id": "u", "cmd": "export_txt",
                         "args": {"path": str(self.dir / "none" / "x.txt"), "content": ""}})
        self.assertTrue(bad["err"].startswith("Failed to save TXT: "), bad)

        book = self.dir / "links.xlsx"
        answer = tool.call({"id": "x", "cmd": "export_xlsx", "args": {
            "path": str(book), "mode": "vertical", "perRow": 20, "isRtl": None, "labels": None,
            "items": [{"fileName": "a.png", "url": "https://h/a.png"}]}})
        self.assertEqual(answer, {"id": "x", "ok": None})
        self.assertEqual(book.read_bytes()[:2], b"PK")


class Refusals(DispatchCase):
    def test_unknown_and_differently_cased_names(self):
        tool = self.start()
        for name in ["Expand_image_paths", "UPLOAD_IMAGE", "window:set_title", "upload"]:
            self.assertEqual(tool.call({"id": name, "cmd": name, "args": {}}),
                             {"id": name, "err": "command %s not found" % name})

    def test_decoding_errors_name_the_key_and_the_command(self):
        tool = self.start()
        item = {"fileName": "a.png", "url": "u"}
        xlsx = {"path": str(self.dir / "o.xlsx"), "mode": "horizontal", "items": [item]}
        cases = [
            ("expand_image_paths", {"paths": "/tmp"},
             "invalid args `paths` for command `expand_image_paths`: invalid type: string \"/tmp\", "
             "expected a sequence"),
            ("expand_image_paths", {},
             "invalid args `paths` for command `expand_image_paths`: "
             "command expand_image_paths missing required key paths"),
            ("upload_image", {"filePath": "/a.png", "apiUrl": "", "apiKey": "", "isGuest": "yes"},
             "invalid args `isGuest` for command `upload_image`: invalid type: string \"yes\", expected a boolean"),
            ("upload_image", {"filePath": None, "apiUrl": "", "apiKey": ""},
             "invalid args `filePath` for command `upload_image`: invalid type: null, expected a string"),
            ("export_txt", {"path": "/x"},
             "invalid args `content` for command `export_txt`: command export_txt missing required key content"),
            ("export_xlsx", dict(xlsx, perRow=-1),
             "invalid args `perRow` for command `export_xlsx`: invalid value: integer `-1`, "
             "expected a 64-bit unsigned integer"),
            ("export_xlsx", dict(xlsx, perRow=1.5),
             "invalid args `perRow` for command `export_xlsx`: invalid type: floating point `1.5`, "
             "expected a 64-bit unsigned integer"),
            ("export_xlsx", dict(xlsx, perRow=2 ** 64),
             "invalid args `perRow` for command `export_xlsx`: invalid value: integer `18446744073709551616`, "
             "expected a 64-bit unsigned integer"),
            ("export_xlsx", dict(xlsx, perRow=1, labels={"fileName": "F", "fileStem": "S", "result": "R"}),
             "invalid args `labels` for command `export_xlsx`: missing field `imagePrefix`"),
        ]
        for i, (cmd, args, want) in enumerate(cases):
            self.assertEqual(tool.call({"id": i, "cmd": cmd, "args": args}), {"id": i, "err": want})
        self.assertFalse((self.dir / "o.xlsx").exists())

    def test_a_repeated_key_inside_an_item_is_refused(self):
        tool = self.start()
        path = json.dumps(str(self.dir / "o.xlsx"))
        tool.send_raw('{"id":1,"cmd":"export_xlsx","args":{"path":%s,"mode":"vertical","perRow":1,'
                      '"items":[{"fileName":"a","url":"u"},{"fileName":"b","url":"u","url":"v"}]}}' % path)
        self.assertEqual(tool.answer(), {"id": 1, "err": "invalid args `items` for command `export_xlsx`: "
                                                          "duplicate field `url` at index 1"})
        self.assertFalse((self.dir / "o.xlsx").exists())

    def test_malformed_lines_are_answered_and_the_tool_goes_on(self):
        tool = self.start()
        tool.send_raw("this is not json")
        self.assertEqual(tool.answer(), {"id": None, "err": "malformed call: not valid JSON"})
        tool.send_raw("")  # blank lines are no calls
        tool.send_raw('{"id": 4, "args": {}}')
        self.assertEqual(tool.answer(), {"id": 4, "err": "malformed call: cmd must be a string"})
        tool.send_raw(b'{"id": 5, "cmd": "expand_image_paths", "args": {"paths": ["\xff"]}}')
        self.assertEqual(tool.answer(), {"id": None, "err": "malformed call: not valid JSON"})
        self.assertEqual(tool.call({"id": 6, "cmd": "expand_image_paths", "args": {"paths": []}}),
                         {"id": 6, "ok": []})

    def test_a_nul_byte_does_not_end_a_line_and_wide_numbers_count_only_where_read(self):
        tool = self.start()
        call = b'{"id": 7, "cmd": "expand_image_paths", "args": {"paths": []}}'
        out = str(self.dir / "o.xlsx")
        cases = [
            (call + b"\x00<html>", {"id": None, "err": "malformed call: not valid JSON"}),
            (call[:-2] + b"\x00}}", {"id": None, "err": "malformed call: not valid JSON"}),
            (b'{"id": 8, "cmd": "expand_image_paths", "args": {"paths": [], "x": 1e400}, "y": -1e999}',
             {"id": 8, "ok": []}),
            (('{"id": 9, "cmd": "export_xlsx", "args": {"path": %s, "mode": "vertical", "perRow": 1e400, '
              '"items": []}}' % json.dumps(out)).encode(),
             {"id": 9, "err": "invalid args `perRow` for command `export_xlsx`: invalid type: floating point "
                              "`1e400`, expected a 64-bit unsigned integer"}),
        ]
        for line, want in cases:
            tool.send_raw(line)
            self.assertEqual(tool.answer(), want, line)
        self.assertFalse(pathlib.Path(out).exists())


class HeldListener:
    """A loopback TCP listener that takes connections and answers none until released."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.port = self.sock.getsockname()[1]
        self.accepted = threading.Event()
        self.released = threading.Event()
        self.thread = threading.Thread(target=self._serve, daemon=True)
        self.thread.start()

    def _serve(self):
        conn, _ = self.sock.accept()
        self.accepted.set()
        self.released.wait(60)
        conn.close()  # no reply at all: the upload fails and is answered

    def stop(self):
        self.released.set()
        self.sock.close()
        self.thread.join(10)


class Lifetime(DispatchCase):
    def test_answers_come_as_calls_finish_and_the_tool_waits_for_the_last(self):
        listener = HeldListener()
        self.addCleanup(listener.stop)
        settings = self.dir / "settings.json"
        settings.write_text(json.dumps({"allowedHosts": ["localhost"], "connectTimeoutMs": 5000}))
        image = self.touch("photo.png")
        tool = Tool("--settings", str(settings))
        self.addCleanup(lambda: tool.proc.poll() is None and tool.proc.kill())
        tool.send({"id": "slow", "cmd": "upload_image", "args": {
            "filePath": image, "apiUrl": "http://localhost:%d/api/1/upload" % listener.port, "apiKey": "k",
            "albumId": None, "isGuest": False}})
        self.assertTrue(listener.accepted.wait(20), "the upload never reached the listener")
        tool.send({"id": "fast", "cmd": "expand_image_paths", "args": {"paths": [image]}})
        self.assertEqual(tool.answer(), {"id": "fast", "ok": [image]})
        tool.proc.stdin.close()
        time.sleep(0.3)
        self.assertIsNone(tool.proc.poll(), "the tool ended with a call still open")
        listener.released.set()
        slow = tool.answer()
        self.assertEqual(slow["id"], "slow")
        self.assertEqual(slow["ok"]["filePath"], image)
        self.assertEqual(slow["ok"]["success"], False)
        self.assertEqual(tool.proc.wait(20), 0)
        self.assertEqual(tool.proc.stdout.read(), b"")
        tool.proc.stdout.close()
        tool.proc.stderr.close()


class SettingsFile(DispatchCase):
    def run_tool(self, *args):
        proc = subprocess.run([DISPATCH, *args], input=b"", capture_output=True, timeout=20)
        return proc.returncode, proc.stderr.decode()

    def test_bad_settings_stop_the_tool_with_status_2(self):
        unknown = self.dir / "unknown.json"
        unknown.write_text(json.dumps({"guestApiUrl": "https://a.example/api/1/upload", "colour": "red"}))
        code, err = self.run_tool("--settings", str(unknown))
        self.assertEqual(code, 2)
        self.assertIn("colour", err)

        wrong = self.dir / "wrong.json"
        wrong.write_text(json.dumps({"allowedHosts": "localhost"}))
        code, err = self.run_tool("--settings", str(wrong))
        self.assertEqual(code, 2)
        self.assertIn("allowedHosts", err)

        broken = self.dir / "broken.json"
        broken.write_text("{")
        self.assertEqual(self.run_tool("--settings", str(broken))[0], 2)
        code, err = self.run_tool("--settings", str(self.dir / "missing.json"))
        self.assertEqual(code, 2)
        self.assertIn("missing.json", err)
        self.assertEqual(self.run_tool("--settings")[0], 2)
        self.assertEqual(self.run_tool("--bogus")[0], 2)

    def test_settings_reach_the_commands(self):
        # An account address on a host the build does not allow is refused before the file is read;
        # allowing its host in the settings file lets the call get as far as reading the file.
        args = {"filePath": str(self.dir / "absent.png"), "apiUrl": "https://files.test/api/1/upload",
                "apiKey": "k", "albumId": None, "isGuest": False}
        plain = self.start().call({"id": 1, "cmd": "upload_image", "args": args})
        settings = self.dir / "settings.json"
        settings.write_text(json.dumps({"allowedHosts": ["files.test"], "connectTimeoutMs": 2000}))
        allowed = self.start("--settings", str(settings)).call({"id": 1, "cmd": "upload_image", "args": args})
        for answer in (plain, allowed):
            self.assertEqual(answer["ok"]["success"], False)
            self.assertEqual(answer["ok"]["filePath"], args["filePath"])
        self.assertFalse(plain["ok"]["error"].startswith("Failed to read local file"), plain)
        self.assertTrue(allowed["ok"]["error"].startswith("Failed to read local file"), allowed)


if __name__ == "__main__":
    unittest.main()
