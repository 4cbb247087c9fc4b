"""The fake image host, driven over standard input and output for the Node app tests.

Prints one line {"port": ..., "uploadUrl": ...} when listening, then answers one JSON
command a line with one JSON line:
  {"cmd": "fail", "name": NAME, "reply": {...}}  the next upload of source file NAME gets `reply`
  {"cmd": "hold", "on": true|false}              uploads wait until released (false releases all)
  {"cmd": "release", "count": N}                 lets N held uploads answer
  {"cmd": "limit", "bytes": N, "shown": "2 MB"}  files over N bytes are refused as Chevereto does (null: no limit)
  {"cmd": "uploads"}                             what each upload POST carried
  {"cmd": "source", "seq": N}                    the file bytes upload N carried, base64 (null when not kept)
  {"cmd": "down"} / {"cmd": "up"}                connections refused (and open ones closed) / listening again
  {"cmd": "stop"}                                stops the host and exits
GET requests for /images/... are answered with a small PNG, so thumbnails load.
"""

import base64
import json
import os
import struct
import sys
import threading
import zlib

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from fake_image_host import FakeImageHost  # noqa: E402


def png(width, height, rgb):
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    row = b"\x00" + bytes(rgb) * width
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(row * height)) + chunk(b"IEND", b""))


IMAGE = png(48, 32, (0x3b, 0x82, 0xf6))


class ControlledHost(FakeImageHost):
    def __init__(self):
        super().__init__()
        self.by_name = {}
        self.holding = False
        self.held = 0

    def _next_reply(self, request):
        if request.method == "GET" and request.path.startswith("/images/"):
            return {"body": IMAGE, "content_type": "image/png"}
        part = request.part("source")
        with self._lock:
            queue = self.by_name.get(part.filename if part else None)
            reply = dict(queue.pop(0)) if queue else self.size_refusal(request)
            if self.holding:
                reply["hold"] = True
                self.held += 1
            return reply

    def stop_holding(self):
        with self._lock:
            self.holding = False
            count = self.held
            self.held = 0
        self.release(count)

    def upload_records(self):
        out = []
        for r in self.uploads():
            if r.method != "POST":
                continue
            source = r.part("source")
            key = r.part("key")
            out.append({
                "seq": r.seq,
                "path": r.path,
                "fields": r.fields(),
                "key": key.value if key else None,
                "format": (r.part("format").value if r.part("format") else None),
                "source": source.filename if source else None,
                "sha256": source.sha256 if source else None,
                "size": source.size if source else None,
                "userAgent": r.headers.get("user-agent"),
                "options": {name: r.part(name).value for name in ("expiration", "nsfw", "title") if r.part(name)},
            })
        return out


def main():
    host = ControlledHost().start()
    out_lock = threading.Lock()

    def say(value):
        with out_lock:
            sys.stdout.write(json.dumps(value) + "\n")
            sys.stdout.flush()

    say({"port": host.port, "uploadUrl": host.upload_url})
    try:
        for line in sys.stdin:
            if not line.strip():
                continue
            msg = json.loads(line)
            cmd = msg.get("cmd")
            if cmd == "fail":
                with host._lock:
                    host.by_name.setdefault(msg["name"], []).append(msg["reply"])
                say({"ok": True})
            elif cmd == "hold":
                if msg.get("on"):
                    with host._lock:
                        host.holding = True
                else:
                    host.stop_holding()
                say({"ok": True})
            elif cmd == "release":
                with host._lock:
                    host.held -= min(host.held, msg["count"])
                host.release(msg["count"])
                say({"ok": True})
            elif cmd == "limit":
                host.refuse_larger_than(msg.get("bytes"), msg.get("shown"))
                say({"ok": True})
            elif cmd == "uploads":
                say({"ok": host.upload_records()})
            elif cmd == "source":
                found = [r.part("source") for r in host.uploads() if r.seq == msg.get("seq") and r.part("source")]
                content = found[0].content if found else None
                say({"ok": base64.b64encode(content).decode("ascii") if content is not None else None})
            elif cmd == "down":
                host.go_down()
                say({"ok": True})
            elif cmd == "up":
                host.come_up()
                say({"ok": True})
            elif cmd == "stop":
                break
            else:
                say({"err": "unknown command %r" % cmd})
    finally:
        host.stop()


if __name__ == "__main__":
    main()
