#!/usr/bin/env python3
"""Fails when a module includes a header of a module it must not depend on.

Usage: check_layers.py [ROOT]      check the tree at ROOT (default: this checkout)
       check_layers.py --self-test check that the checker catches each kind of fault

A module is a folder under src/lib (plus the dispatch tool). Its sources may include
headers of its own folder and of the folders ALLOWED names for it, nothing else; its
CMake targets may link only those modules; and every module it includes must be
reachable through its targets' links, so the table, the includes and CMake agree.
"""

import os
import re
import sys
import tempfile

CORE = ["result", "settings", "text", "os", "runtime", "url", "paths", "exporting", "prepare", "upload", "history"]

# The direct dependencies each module may have. Core modules never reach calls/, shell/ or app/;
# url/ never reaches upload/.
ALLOWED = {
    "result": set(),
    "settings": {"result"},
    "text": set(),
    "os": set(),
    "runtime": set(),
    "url": {"text"},
    "paths": {"text", "os"},
    "exporting": {"result", "text", "os"},
    "prepare": {"result", "os"},
    "upload": {"result", "settings", "runtime", "url", "text", "os", "prepare"},
    "history": {"result", "text", "os"},
    "calls": {"result", "settings", "runtime", "upload", "prepare", "history", "url", "text", "os", "paths", "exporting"},
    "shell": {"result", "text", "os", "settings", "calls"},
    "app": {"result", "shell", "calls", "settings", "runtime", "page"},
    "tools/corvane-dispatch": {"result", "calls", "settings", "runtime"},
}

FORBIDDEN_FOR_CORE = {"calls", "shell", "app"}

# CMake targets that are not named corvane_<folder>.
TARGET_MODULE = {
    "corvane_shell_core": "shell",
    "corvane_app_core": "app",
    "corvane_app_automation": "app",
    "corvane_page": "page",
    "corvane_page_assets": "page",
    "corvane-dispatch": "tools/corvane-dispatch",
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]*"', re.M)
LINK = re.compile(r"target_link_libraries\(\s*([\w-]+)(.*?)\)", re.S)
TARGET_TOKEN = re.compile(r"\bcorvane[\w-]*")


def module_of_target(name):
    if name in TARGET_MODULE:
        return TARGET_MODULE[name]
    return name[len("corvane_"):] if name.startswith("corvane_") else None


def module_dirs(root):
    lib = os.path.join(root, "src", "lib")
    dirs = {d: os.path.join(lib, d) for d in sorted(os.listdir(lib)) if os.path.isdir(os.path.join(lib, d))}
    tool = os.path.join(root, "tools", "corvane-dispatch")
    if os.path.isdir(tool):
        dirs["tools/corvane-dispatch"] = tool
    return dirs


def includes_of(folder):
    found = []
    for dirpath, _, files in os.walk(folder):
        for f in sorted(files):
            if not f.endswith((".h", ".cpp")):
                continue
            path = os.path.join(dirpath, f)
            with open(path, encoding="utf-8") as fh:
                text = fh.read()
            for m in INCLUDE.finditer(text):
                line = text.count("\n", 0, m.start()) + 1
                found.append((path, line, m.group(1)))
    return found


def links_of(folder):
    path = os.path.join(folder, "CMakeLists.txt")
    if not os.path.exists(path):
        return {}
    with open(path, encoding="utf-8") as fh:
        text = re.sub(r"#[^\n]*", "", fh.read())
    links = {}
    for m in LINK.finditer(text):
        deps = {module_of_target(t) for t in TARGET_TOKEN.findall(m.group(2))}
        links.setdefault(m.group(1), set()).update(d for d in deps if d)
    return links


def check(root):
    problems = []
    dirs = module_dirs(root)
    module_links = {}
    for module, folder in dirs.items():
        if module not in ALLOWED:
            problems.append(f"{module}: a module the dependency table does not list")
            continue
        linked = set()
        for target, deps in links_of(folder).items():
            for dep in sorted(deps - {module}):
                if dep not in ALLOWED[module]:
                    problems.append(f"{module}: target {target} links {dep}, which it must not depend on")
            linked |= deps - {module}
        module_links[module] = linked

    def reachable(module):
        seen, todo = set(), list(module_links.get(module, ()))
        while todo:
            m = todo.pop()
            if m not in seen:
                seen.add(m)
                todo.extend(module_links.get(m, ()))
        return seen

    for module, folder in dirs.items():
        if module not in ALLOWED:
            continue
        reach = reachable(module)
        for path, line, dep in includes_of(folder):
            if dep == module:
                continue
            where = f"{os.path.relpath(path, root)}:{line}"
            if dep not in ALLOWED[module]:
                extra = " (a core module)" if module in CORE and dep in FORBIDDEN_FOR_CORE else ""
                problems.append(f"{where}: {module}{extra} includes {dep}/, which it must not depend on")
            elif dep in dirs and dep not in reach:
                problems.append(f"{where}: {module} includes {dep}/ but its CMake targets do not link it")
    return problems


def self_test():
    def tree(files):
        root = tempfile.mkdtemp(prefix="layers-")
        for rel, text in files.items():
            path = os.path.join(root, rel)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as fh:
                fh.write(text)
        return root

    base = {
        "src/lib/text/a.h": "#pragma once\n",
        "src/lib/text/CMakeLists.txt": "add_library(corvane_text STATIC a.cpp)\n",
        "src/lib/url/u.cpp": '#include "url/u.h"\n#include "text/a.h"\n',
        "src/lib/url/CMakeLists.txt": "target_link_libraries(corvane_url PRIVATE corvane_text)\n",
        "src/lib/upload/CMakeLists.txt": "target_link_libraries(corvane_upload PUBLIC corvane_url)\n",
        "src/lib/upload/x.cpp": '#include "url/u.h"\n#include "text/a.h"\n',
    }
    cases = [
        ("a sound tree", {}, None),
        ("url including upload", {"src/lib/url/bad.cpp": '#include "upload/x.h"\n'}, "url includes upload/"),
        ("a core module including shell", {"src/lib/text/bad.h": '  #  include "shell/s.h"\n'},
         "text (a core module) includes shell/"),
        ("url linking upload", {"src/lib/url/CMakeLists.txt": "target_link_libraries(corvane_url corvane_upload)\n"},
         "links upload"),
        ("an include its targets do not link", {"src/lib/url/CMakeLists.txt": "add_library(corvane_url u.cpp)\n"},
         "url includes text/ but its CMake targets do not link it"),
        ("an unlisted module", {"src/lib/extra/e.cpp": "\n"}, "extra: a module the dependency table"),
    ]
    failed = 0
    for name, change, want in cases:
        problems = check(tree({**base, **change}))
        ok = (not problems) if want is None else any(want in p for p in problems)
        if not ok:
            failed += 1
            print(f"self-test '{name}': expected {want or 'no problems'}, got {problems}")
    print(f"self-test: {len(cases) - failed} of {len(cases)} cases as expected")
    return 1 if failed else 0


def main(argv):
    if argv[1:] == ["--self-test"]:
        return self_test()
    root = argv[1] if len(argv) > 1 else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    problems = check(os.path.abspath(root))
    for p in problems:
        print(p)
    if problems:
        print(f"{len(problems)} layering problem(s)")
        return 1
    print(f"layers: {len(module_dirs(os.path.abspath(root)))} modules keep to the dependency table")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
