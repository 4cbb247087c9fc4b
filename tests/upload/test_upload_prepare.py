"""Images prepared before upload, through corvane-dispatch against the fake host: location removed with
the image data untouched, shrinking to an edge or a size, the original left as it was, clear failures,
and no copy left behind."""

import json
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

from tests.fixtures.fake_image_host import FakeImageHost
from tests.upload.dispatch_client import Dispatch

ROOT = pathlib.Path(__file__).resolve().parents[2]
DATA = ROOT / "tests" / "data" / "prepare"
DISPATCH = os.environ.get("CORVANE_DISPATCH", str(ROOT / "build" / "bin" / "corvane-dispatch"))


def tags(data, folder):
    """The metadata keys exiv2 reads in `data`."""
    path = pathlib.Path(folder) / "probe.jpg"
    path.write_bytes(data)
    out = subprocess.run(["exiv2", "-q", "-pa", "-P", "k", str(path)], capture_output=True, text=True)
    icc = subprocess.run(["exiv2", "-q", "-pC", str(path)], capture_output=True)
    return set(out.stdout.split()), len(icc.stdout) > 0


def scan_data(jpeg):
    return jpeg[jpeg.index(b"\xff\xda"):]


def jpeg_size(data):
    """(width, height) from the first start-of-frame marker."""
    i = 2
    while i < len(data):
        marker, length = data[i + 1], int.from_bytes(data[i + 2:i + 4], "big")
        if marker in (0xC0, 0xC1, 0xC2):
            return int.from_bytes(data[i + 7:i + 9], "big"), int.from_bytes(data[i + 5:i + 7], "big")
        i += 2 + length
    return None


class PrepareTests(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory()
        self.addCleanup(tmp.cleanup)
        self.dir = pathlib.Path(tmp.name)
        self.cache = self.dir / "cache"
        self.host = FakeImageHost().start()
        self.addCleanup(self.host.stop)
        settings = self.dir / "settings.json"
        settings.write_text(json.dumps({"allowedHosts": ["localhost"], "historyEnabled": False}))
        self.dispatch = Dispatch(DISPATCH, settings, {"XDG_CACHE_HOME": str(self.cache)})
        self.addCleanup(self.dispatch.close)
        self.photo = self.dir / "phone.jpg"
        shutil.copy(DATA / "phone.jpg", self.photo)
        self.original = self.photo.read_bytes()

    def upload(self, path, prepare):
        args = {"filePath": str(path), "apiUrl": self.host.upload_url, "apiKey": "k", "isGuest": False}
        if prepare is not None:
            args["prepare"] = prepare
        return self.dispatch.call("upload_image", args, 60)

    def received(self):
        return self.host.uploads()[-1].part("source")

    def assert_no_copies(self):
        folder = self.cache / "corvane-uploader" / "prepared"
        self.assertEqual(sorted(p.name for p in folder.iterdir()) if folder.exists() else [], [])

    def test_location_goes_and_the_image_data_stays(self):
        answer = self.upload(self.photo, {"removeLocation": True})
        self.assertTrue(answer["ok"]["success"], answer)
        self.assertEqual(answer["ok"]["filePath"], str(self.photo))
        source = self.received()
        self.assertEqual(source.filename, "phone.jpg")
        keys, icc = tags(source.content, self.dir)
        self.assertFalse([k for k in keys if k.startswith("Exif.GPSInfo.")], keys)
        self.assertNotIn("Xmp.photoshop.City", keys)
        self.assertIn("Exif.Image.Orientation", keys)
        self.assertIn("Exif.Image.Make", keys)
        self.assertTrue(icc, "the colour profile went")
        self.assertEqual(scan_data(source.content), scan_data(self.original))
        self.assertEqual(self.photo.read_bytes(), self.original, "the original changed")
        self.assert_no_copies()

    def test_shrinking_to_an_edge_and_to_a_size(self):
        answer = self.upload(self.photo, {"removeLocation": True, "maxEdge": 1000, "maxBytes": None})
        self.assertTrue(answer["ok"]["success"], answer)
        data = self.received().content
        self.assertEqual(jpeg_size(data), (625, 1000), "upright, within 1000 px")
        keys, icc = tags(data, self.dir)
        self.assertTrue(icc)
        self.assertFalse([k for k in keys if k.startswith("Exif.GPSInfo.")], keys)

        answer = self.upload(self.photo, {"maxBytes": 8000})
        self.assertTrue(answer["ok"]["success"], answer)
        self.assertLessEqual(self.received().size, 8000)
        self.assertEqual(self.photo.read_bytes(), self.original)
        self.assert_no_copies()

    def test_without_preparation_the_file_goes_as_it_is(self):
        for prepare in (None, {}, {"removeLocation": False, "maxEdge": None}):
            with self.subTest(prepare=prepare):
                self.assertTrue(self.upload(self.photo, prepare)["ok"]["success"])
                self.assertEqual(self.received().content, self.original)

    def test_failures(self):
        before = len(self.host.uploads())
        answer = self.upload(DATA / "corrupt.jpg", {"removeLocation": True})
        self.assertFalse(answer["ok"]["success"])
        self.assertTrue(answer["ok"]["error"].startswith("Failed to prepare image: "), answer)
        answer = self.upload(DATA / "anim.gif", {"maxBytes": 10})
        self.assertEqual(answer["ok"]["error"],
                         "Failed to prepare image: an animated GIF is never altered, and this one is larger than "
                         "the limit")
        self.assertEqual(len(self.host.uploads()), before, "nothing is sent")
        for prepare, reason in [({"maxEdge": 0}, "field `maxEdge`: invalid value"),
                                ({"maxEdge": "big"}, "field `maxEdge`: invalid type"),
                                ({"removeLocation": 1}, "field `removeLocation`: invalid type"),
                                ("yes", "invalid type")]:
            with self.subTest(prepare=prepare):
                answer = self.upload(self.photo, prepare)
                self.assertIn("err", answer)
                self.assertTrue(answer["err"].startswith("invalid args `prepare` for command `upload_image`: "),
                                answer["err"])
                self.assertIn(reason, answer["err"])
        self.assert_no_copies()


if __name__ == "__main__":
    unittest.main()
