#!/usr/bin/env python3
"""Image preparation against the command-line tools that do the same work, each a ratio in one run,
with wall and CPU time and the peak PSS and RSS of each side's process tree:

  scale   N photos of 24 megapixels to 2,048 px on the long side, JPEG quality 90: our preparation
          (corvane-bench-prepare, one thread a core) against vipsthumbnail and ImageMagick's convert,
          each run as one process a core by xargs (aims: <= 1.1x vipsthumbnail, several times faster
          than convert)
  strip   location removed from M JPEGs with GPS tags: ours (a copy made, the original untouched)
          against exiv2 deleting the same tags in place (aim <= 1x)
  batch   B photos of 12 megapixels uploaded through corvane-dispatch to corvane-bench-host with
          preparation on (location removed, 2,048 px) against the same batch already prepared
          (aim <= 1.2x while the host is not the bottleneck); then the same with the settings a user
          starts with (location removed only) against the batch with its location already removed

The photos are made at run time (vips gaussnoise, resized, saved as JPEG; GPS set with exiv2) in a
scratch folder; the copies of one photo are hard links, so the disk holds it once. Run by hand:

    python3 bench/prepare/run.py BUILD [--photos 100] [--jpegs 1000] [--batch 500] [--rounds 3]
                                       [--only scale,strip,batch]
"""

import argparse
import json
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent))
import proctree  # noqa: E402

CORES = os.cpu_count() or 2
GPS = ["set Exif.GPSInfo.GPSVersionID 2 2 0 0", "set Exif.GPSInfo.GPSLatitudeRef N",
       "set Exif.GPSInfo.GPSLatitude 48/1 51/1 24/1", "set Exif.GPSInfo.GPSLongitudeRef E",
       "set Exif.GPSInfo.GPSLongitude 2/1 21/1 7/1", "set Exif.GPSInfo.GPSAltitude 35/1"]


def run(*argv):
    subprocess.run([str(a) for a in argv], check=True, stdout=subprocess.DEVNULL)


def make_photo(folder, name, width, height):
    """A JPEG of width x height with smooth colour noise (so it compresses like a photo) and GPS tags."""
    small = [folder / ("%s-band%d.v" % (name, b)) for b in range(3)]
    for i, band in enumerate(small):
        run("vips", "gaussnoise", band, width // 10, height // 10, "--mean", 128, "--sigma", 40 + 10 * i)
    joined = folder / ("%s-rgb.v" % name)
    run("vips", "bandjoin", " ".join(str(b) for b in small), joined)
    cast = folder / ("%s-u8.v" % name)
    run("vips", "cast", joined, cast, "uchar")
    srgb = folder / ("%s-srgb.v" % name)
    run("vips", "copy", cast, srgb, "--interpretation", "srgb")
    photo = folder / ("%s.jpg" % name)
    run("vips", "resize", srgb, "%s[Q=92]" % photo, 10, "--kernel", "cubic")
    for p in small + [joined, cast, srgb]:
        p.unlink()
    run("exiv2", *sum((["-M", c] for c in GPS), []), photo)
    return photo


def links(photo, folder, count):
    folder.mkdir(parents=True, exist_ok=True)
    paths = []
    for i in range(count):
        p = folder / ("photo%04d.jpg" % i)
        os.link(photo, p)
        paths.append(str(p))
    return paths


def fresh_dir(path):
    shutil.rmtree(path, ignore_errors=True)
    path.mkdir(parents=True)
    return path


def xargs(argv, items, per_call, env=None):
    """argv run over items by xargs, one process a core; measured as one tree."""
    listing = tempfile.TemporaryFile()
    listing.write(b"\0".join(os.fsencode(i) for i in items))
    listing.seek(0)
    return proctree.run_measured(["xargs", "-0", "-P", str(CORES), "-n", str(per_call)] + argv, stdin=listing,
                                 stdout=subprocess.DEVNULL, env=env)


def report(title, results, base, others, aims):
    print(title)
    for name, runs in results.items():
        print("  %-16s wall %8.0f ms  cpu %7.2f s  peak PSS %8.1f MiB  peak RSS %8.1f MiB   (runs: %s ms)"
              % (name, proctree.median(r["wall"] for r in runs) * 1000, proctree.median(r["cpu"] for r in runs),
                 proctree.median(r["peak_pss"] for r in runs) / 1024, proctree.median(r["peak_rss"] for r in runs) / 1024,
                 ", ".join("%.0f" % (r["wall"] * 1000) for r in runs)))
    ours = proctree.median(r["wall"] for r in results[base])
    for other in others:
        theirs = proctree.median(r["wall"] for r in results[other])
        print("  %s / %s: %.2f (%s)" % (base, other, ours / theirs, aims[other]))
    sys.stdout.flush()


def bench_scale(opts, tmp):
    photo = make_photo(tmp, "scale", 6000, 4000)
    files = links(photo, tmp / "scale", opts.photos)
    out = tmp / "scale-out"
    chunk = max(1, -(-len(files) // CORES))
    single = dict(os.environ, MAGICK_THREAD_LIMIT="1")  # the processes are the parallelism, as for the others
    sides = [
        ("ours", lambda r: proctree.run_measured([str(opts.build / "bin" / "corvane-bench-prepare"), "shrink", "2048",
                                                  str(fresh_dir(out))] + files, stdout=subprocess.DEVNULL)),
        ("vipsthumbnail", lambda r: xargs(["vipsthumbnail", "-s", "2048",
                                           "-o", "%s/%%s.jpg[Q=90,optimize_coding]" % fresh_dir(out)], files, chunk)),
        ("convert", lambda r: xargs(["sh", "-c", '/usr/bin/convert "$1" -resize 2048x2048 -quality 90 "$2/${1##*/}"',
                                     "_"], [x for f in files for x in (f, str(fresh_dir(out) if f == files[0] else out))],
                                    2, env=single)),
    ]
    results = proctree.interleave(opts.rounds, sides)
    report("scale %d photos of 6000 x 4000 (%.1f MB each) to 2048 px, %d cores" % (opts.photos, photo.stat().st_size / 1e6,
                                                                                  CORES),
           results, "ours", ["vipsthumbnail", "convert"],
           {"vipsthumbnail": "aim <= 1.1", "convert": "expect several times faster"})


def bench_strip(opts, tmp):
    photo = make_photo(tmp, "strip", 1600, 1200)
    files = links(photo, tmp / "strip", opts.jpegs)
    out = tmp / "strip-out"
    copies = tmp / "strip-copies"
    # exiv2 deletes each GPS tag we set; its 0.27 has no single target for the GPS group.
    commands = tmp / "delete-gps.txt"
    commands.write_text("".join("del %s\n" % c.split()[1] for c in GPS))

    def exiv2_side(r):
        fresh_dir(copies)
        targets = []
        for f in files:
            t = copies / os.path.basename(f)
            shutil.copyfile(f, t)  # a copy a round, made before the clock starts
            targets.append(str(t))
        return xargs(["exiv2", "-m", str(commands)], targets, max(1, -(-len(targets) // CORES)))

    sides = [
        ("ours", lambda r: proctree.run_measured([str(opts.build / "bin" / "corvane-bench-prepare"), "strip",
                                                  str(fresh_dir(out))] + files, stdout=subprocess.DEVNULL)),
        ("exiv2", exiv2_side),
    ]
    results = proctree.interleave(opts.rounds, sides)
    left = subprocess.run(["exiv2", "-pa", str(copies / "photo0000.jpg")], capture_output=True, text=True).stdout
    if "GPS" in left:
        raise SystemExit("exiv2 left GPS tags: %s" % left)
    report("remove location from %d JPEGs of 1600 x 1200 (%.0f KB each), %d cores"
           % (opts.jpegs, photo.stat().st_size / 1e3, CORES), results, "ours", ["exiv2"], {"exiv2": "aim <= 1"})


def start_host(build):
    host = subprocess.Popen([str(build / "bin" / "corvane-bench-host"), "--threads", "4"], stdin=subprocess.PIPE,
                            stdout=subprocess.PIPE, text=True)
    hello = host.stdout.readline().strip()
    if not hello.startswith("listening "):
        raise SystemExit("the benchmark host did not start: %r" % hello)
    return host, int(hello.split()[1])


def dispatch(build, settings, paths, prepare):
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    proc = subprocess.Popen([str(build / "bin" / "corvane-dispatch"), "--settings", str(settings)],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env)
    calls = []
    for i, p in enumerate(paths):
        args = {"filePath": p, "apiUrl": "", "apiKey": "", "isGuest": True}
        if prepare:
            args["prepare"] = prepare
        calls.append(json.dumps({"id": i, "cmd": "upload_image", "args": args}) + "\n")
    data = "".join(calls).encode()
    sampler = proctree.Sampler(proc.pid).start()
    started = time.monotonic()
    writer = threading.Thread(target=lambda: (proc.stdin.write(data), proc.stdin.flush()))
    writer.start()
    ok = 0
    failures = []
    for _ in paths:
        answer = json.loads(proc.stdout.readline())
        if answer.get("ok", {}).get("success"):
            ok += 1
        elif len(failures) < 3:
            failures.append(answer)
    wall = time.monotonic() - started
    writer.join()
    proc.stdin.close()
    _, _, usage = os.wait4(proc.pid, 0)
    proc.returncode = 0
    sampler.stop()
    if ok != len(paths):
        raise SystemExit("%d of %d uploads failed, among them: %s" % (len(paths) - ok, len(paths), failures))
    return {"wall": wall, "cpu": usage.ru_utime + usage.ru_stime, "peak_pss": sampler.peak_pss,
            "peak_rss": sampler.peak_rss}


def bench_batch(opts, tmp):
    photo = make_photo(tmp, "batch", 4000, 3000)
    files = links(photo, tmp / "batch", opts.batch)
    ready = fresh_dir(tmp / "batch-ready")
    run(opts.build / "bin" / "corvane-bench-prepare", "keep", 2048, ready, *files)
    prepared = [str(ready / os.path.basename(f)) for f in files]
    # The default settings only edit metadata: already prepared is then each photo without its GPS tags.
    stripped_dir = fresh_dir(tmp / "batch-stripped")
    run(opts.build / "bin" / "corvane-bench-prepare", "keepstrip", stripped_dir, files[0])
    stripped_one = next(stripped_dir.iterdir())
    stripped = links(stripped_one, tmp / "batch-stripped-links", opts.batch)
    host, port = start_host(opts.build)
    settings = tmp / "settings.json"
    settings.write_text(json.dumps({"guestApiUrl": "http://localhost:%d/api/1/upload" % port,
                                    "allowedHosts": ["localhost"], "historyEnabled": False}))
    shrink = {"removeLocation": True, "maxEdge": 2048}
    try:
        results = proctree.interleave(opts.rounds, [
            ("preparing", lambda r: dispatch(opts.build, settings, files, shrink)),
            ("prepared", lambda r: dispatch(opts.build, settings, prepared, None)),
        ])
        report("upload %d photos of 4000 x 3000 (%.1f MB; %.0f KB prepared) through corvane-dispatch, shrunk to 2,048 px"
               % (opts.batch, photo.stat().st_size / 1e6, os.path.getsize(prepared[0]) / 1e3),
               results, "preparing", ["prepared"], {"prepared": "aim <= 1.2"})
        results = proctree.interleave(opts.rounds, [
            ("preparing", lambda r: dispatch(opts.build, settings, files, {"removeLocation": True})),
            ("prepared", lambda r: dispatch(opts.build, settings, stripped, None)),
        ])
        report("the same %d photos with the settings a user starts with (location removed only)" % opts.batch,
               results, "preparing", ["prepared"], {"prepared": "aim <= 1.2"})
    finally:
        host.stdin.close()
        host.wait()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build", type=pathlib.Path)
    parser.add_argument("--photos", type=int, default=100)
    parser.add_argument("--jpegs", type=int, default=1000)
    parser.add_argument("--batch", type=int, default=500)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--only", default="scale,strip,batch")
    opts = parser.parse_args()
    opts.build = opts.build.resolve()
    print("load before: %s" % os.getloadavg().__repr__())
    with tempfile.TemporaryDirectory(prefix="corvane-bench-prepare-") as tmp:
        tmp = pathlib.Path(tmp)
        for name in opts.only.split(","):
            {"scale": bench_scale, "strip": bench_strip, "batch": bench_batch}[name](opts, tmp)
    print("load after: %s" % os.getloadavg().__repr__())


if __name__ == "__main__":
    main()
