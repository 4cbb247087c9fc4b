"""Configuring with a guest address whose host is an IP address, or is not on the allowed hosts, fails
and says why and how to fix it; a usable one configures."""

import os
import pathlib
import subprocess
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]
CMAKE = os.environ.get("CORVANE_CMAKE", "cmake")
HOSTS = "img.example.org;www.img.example.org"
IP_REFUSED = "Uploads never go to an IP address"


def configure(url, hosts=HOSTS):
    """cmake's exit status and its output with the line wrapping undone."""
    with tempfile.TemporaryDirectory() as build:
        run = subprocess.run([CMAKE, "-S", str(ROOT), "-B", build, "-DCORVANE_BUILD_TESTS=OFF",
                              "-DCORVANE_BUILD_SHELL=OFF", "-DCORVANE_GUEST_API_URL=" + url,
                              "-DCORVANE_ALLOWED_HOSTS=" + hosts],
                             stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=240)
    return run.returncode, " ".join(run.stdout.split())


class GuestAddressTests(unittest.TestCase):
    def test_unusable_addresses_stop_the_configure_step(self):
        rows = [
            ("https://203.0.113.7/api/1/upload", HOSTS, [IP_REFUSED, "(203.0.113.7)"]),
            ("https://[2001:db8::1]:8443/api/1/upload", HOSTS, [IP_REFUSED, "([2001:db8::1])"]),
            ("https://0x7f.1/api/1/upload", HOSTS, [IP_REFUSED, "(0x7f.1)"]),
            ("https://203.0.113.7/api/1/upload", HOSTS + ";203.0.113.7", [IP_REFUSED]),
            ("https://img.other.org/api/1/upload", HOSTS,
             ["(img.other.org) is not on CORVANE_ALLOWED_HOSTS", "Add img.other.org to -DCORVANE_ALLOWED_HOSTS"]),
            ("https://notimg.example.org/api/1/upload", HOSTS, ["(notimg.example.org) is not on"]),
            ("https://img.example.org.evil.test/api/1/upload", HOSTS, ["(img.example.org.evil.test) is not on"]),
            ("img.example.org/api/1/upload", HOSTS, ["is not a web address with a host"]),
        ]
        for url, hosts, texts in rows:
            with self.subTest(url=url, hosts=hosts):
                code, out = configure(url, hosts)
                self.assertNotEqual(code, 0, out)
                self.assertIn("CORVANE_GUEST_API_URL", out)
                self.assertIn("Please check the valid API URL in your account dashboard", out)
                for text in texts:
                    self.assertIn(text, out)

    def test_usable_addresses_configure(self):
        for url in ["https://img.example.org/api/1/upload", "https://IMG.example.org:8443/api/1/upload",
                    "https://cdn.www.img.example.org/api/1/upload"]:
            with self.subTest(url=url):
                code, out = configure(url)
                self.assertEqual(code, 0, out)


if __name__ == "__main__":
    unittest.main()
