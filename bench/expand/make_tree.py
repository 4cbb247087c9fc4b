#!/usr/bin/env python3
"""Builds the benchmark tree: about 20,000 folders on four levels, nine
entries in each leaf folder (images, other files, links), some folder links."""
import os
import sys

root = sys.argv[1]
os.makedirs(root)
exts = ["png", "JPG", "jpeg", "txt", "gif", "webp", "md", "bmp", "Png"]
folders = 0
entries = 0
for a in range(20):
    for b in range(10):
        for c in range(10):
            for d in range(10):
                leaf = os.path.join(root, f"a{a}", f"b{b}", f"c{c}", f"d{d}")
                os.makedirs(leaf)
                for i, ext in enumerate(exts):
                    name = os.path.join(leaf, f"img{i}_{d}.{ext}")
                    if i == 8 and d % 3 == 0:
                        os.symlink(f"img0_{d}.png", name)  # a link to a file
                    else:
                        with open(name, "wb"):
                            pass
                entries += len(exts)
            # one link to a sibling folder per c-folder: a second way to d0, which adds nothing
            os.symlink("d0", os.path.join(root, f"a{a}", f"b{b}", f"c{c}", "zlink"))
            entries += 1
for dirpath, dirnames, _ in os.walk(root):
    folders += len(dirnames)
print(f"{folders} folders, {entries + folders} entries")
