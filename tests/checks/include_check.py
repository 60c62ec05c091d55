#!/usr/bin/env python3
"""Checks that product code includes only the headers it may use.

Product code is freestanding: besides the project's own headers it may include
only <stdint.h>, <stddef.h>, <stdarg.h>, <stdbool.h> and <limits.h>, which the
compiler itself provides.  A project header is a quoted include naming a file
of the product folders or include/ (relative to the including file, the
repository root or include/); product code never includes the emulated
machine, the tools or the tests.  Unit tests (*_test.cpp, *_test.h) and fuzz
targets (*_fuzz.cpp) are hosted code and are skipped.

Every offending line is reported as FILE:LINE: reason, and the exit status
is 1 when there is one.
"""
import argparse
import os
import re
import sys
import tempfile

PRODUCT_DIRS = ("foundation", "pei", "pcd", "shell", "setup", "net", "images", "include")
ALLOWED_SYSTEM = {"stdint.h", "stddef.h", "stdarg.h", "stdbool.h", "limits.h"}
SOURCE_SUFFIXES = (".c", ".cc", ".cpp", ".h", ".hpp", ".inc", ".def")
HOSTED = re.compile(r"(_test\.(cpp|h)|_fuzz\.cpp)$")
DIRECTIVE = re.compile(r"^\s*#\s*(include|include_next|import)\b\s*(.*)$")


def strip_comments(lines):
    """Yields (number, text) with comments removed, block comments included."""
    in_block = False
    for number, line in enumerate(lines, 1):
        out = []
        i = 0
        while i < len(line):
            if in_block:
                end = line.find("*/", i)
                if end < 0:
                    i = len(line)
                else:
                    in_block = False
                    i = end + 2
            elif line.startswith("/*", i):
                in_block = True
                i += 2
            elif line.startswith("//", i):
                break
            else:
                out.append(line[i])
                i += 1
        yield number, "".join(out)


def resolve(root, including, name):
    for base in (os.path.dirname(including), root, os.path.join(root, "include")):
        candidate = os.path.normpath(os.path.join(base, name))
        if os.path.isfile(candidate):
            return candidate
    return None


def in_product(root, path):
    relative = os.path.relpath(path, root)
    return relative.split(os.sep)[0] in PRODUCT_DIRS and not relative.startswith("..")


def check_file(root, path):
    problems = []
    with open(path, encoding="utf-8", errors="replace") as source:
        lines = source.read().splitlines()
    for number, text in strip_comments(lines):
        if "__has_include" in text:
            problems.append((number, "__has_include probes for headers product code may not use"))
        match = DIRECTIVE.match(text)
        if not match:
            continue
        directive, rest = match.group(1), match.group(2).strip()
        if directive != "include":
            problems.append((number, "#%s is not allowed in product code" % directive))
            continue
        system = re.match(r"^<([^>]+)>", rest)
        quoted = re.match(r'^"([^"]+)"', rest)
        if system:
            if system.group(1) not in ALLOWED_SYSTEM:
                problems.append((number, "<%s> is not an allowed header (only %s and project headers)"
                                 % (system.group(1), ", ".join("<%s>" % h for h in sorted(ALLOWED_SYSTEM)))))
        elif quoted:
            target = resolve(root, path, quoted.group(1))
            if target is None:
                problems.append((number, '"%s" is not a project header' % quoted.group(1)))
            elif not in_product(root, target):
                problems.append((number, '"%s" is outside the product folders (%s)'
                                 % (quoted.group(1), os.path.relpath(target, root))))
        else:
            problems.append((number, "computed #include %s cannot be checked" % rest))
    return problems


def check_tree(root):
    problems = []
    for top in PRODUCT_DIRS:
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCE_SUFFIXES) or HOSTED.search(name):
                    continue
                path = os.path.join(folder, name)
                for number, reason in check_file(root, path):
                    problems.append("%s:%d: %s" % (os.path.relpath(path, root), number, reason))
    return problems


def self_test():
    """Runs the checker on a small tree with known good and bad lines."""
    good = ('#include <stdint.h>\n#  include "uefi/types.h"\n#include "local.h"\n'
            '// #include <vector>\n/* #include <string.h>\n #include <map> */\n')
    bad = ('#include <string.h>\n#include "platform/machine/machine.h"\n#include "missing.h"\n'
           '#include_next <stdint.h>\n#include HEADER\n#if __has_include(<new>)\n#endif\n')
    expected = ["foundation/x/bad.cpp:%d:" % n for n in (1, 2, 3, 4, 5, 6)]
    with tempfile.TemporaryDirectory() as root:
        for relative, text in (("include/uefi/types.h", ""), ("platform/machine/machine.h", ""),
                               ("foundation/x/local.h", ""), ("foundation/x/good.cpp", good),
                               ("foundation/x/bad.cpp", bad), ("foundation/x/bad_test.cpp", bad)):
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        found = check_tree(root)
    prefixes = [line.split(" ", 1)[0] for line in found]
    if prefixes != expected:
        print("include check self-test failed:\n  expected %s\n  found    %s" % (expected, found))
        return 1
    print("include check self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    parser.add_argument("--self-test", action="store_true", help="check the checker and exit")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check_tree(os.path.abspath(args.root))
    for problem in problems:
        print(problem)
    if problems:
        print("%d include(s) outside the allowed list" % len(problems))
        return 1
    print("product code includes only allowed headers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
