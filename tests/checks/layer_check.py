#!/usr/bin/env python3
"""Checks that the foundation's families include each other in layer order.

Each family folder of foundation/ has a place in LAYERS, lowest first.  A
family may include the headers of families below it; including one above it
closes a cycle.  KNOWN_UPWARD may list cycles not yet broken, family by
family, so that none is added: a new upward include fails the check, and a
listed one that is gone must be struck from the list (the check says so),
so the list only shrinks; today it is empty.  A new family folder is noted,
and judged once it is given a place.  The host build runs the check too, so
a new cycle fails the build as well as the tests.

Every problem is reported as FILE:LINE: reason (or a line about the lists),
and the exit status is 1 when there is one.  Unit tests and fuzz targets are
skipped.
"""
import argparse
import os
import re
import sys
import tempfile

LAYERS = ["debug", "base", "strings", "uefi", "print", "devicepath", "sort", "lists", "collection", "pecoff",
          "drivermodel", "file", "hii", "pei"]
# (family, the family above it that it includes): cycles the tree still has.
# Struck pairs must not come back; a new one fails the check.
KNOWN_UPWARD = set()
HOSTED = re.compile(r"(_test\.(cpp|h)|_fuzz\.cpp)$")
INCLUDE = re.compile(r'^\s*#\s*include\s+"foundation/([^/"]+)/')


def check_tree(root, layers, known):
    problems = []
    rank = {family: index for index, family in enumerate(layers)}
    top = os.path.join(root, "foundation")
    seen = set()
    for family in sorted(os.listdir(top)):
        if not os.path.isdir(os.path.join(top, family)):
            continue
        if family not in rank:
            # Not judged until placed: say so, without failing a tree that
            # gained a family on another branch.
            print("note: foundation/%s has no place in the layer order yet" % family)
            continue
        for folder, dirs, files in os.walk(os.path.join(top, family)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith((".cpp", ".h")) or HOSTED.search(name):
                    continue
                path = os.path.join(folder, name)
                with open(path, encoding="utf-8", errors="replace") as source:
                    for number, line in enumerate(source, 1):
                        match = INCLUDE.match(line)
                        if not match or match.group(1) == family or match.group(1) not in rank:
                            continue
                        other = match.group(1)
                        if rank[other] > rank[family]:
                            seen.add((family, other))
                            if (family, other) not in known:
                                problems.append("%s:%d: foundation/%s includes foundation/%s, a family above it "
                                                "(layer order %s)" % (os.path.relpath(path, root), number, family,
                                                                      other, " < ".join(layers)))
    for family, other in sorted(known - seen):
        problems.append("foundation/%s no longer includes foundation/%s: strike the pair from KNOWN_UPWARD"
                        % (family, other))
    return problems


def self_test():
    """Runs the checker on a small tree with a known cycle, a new one, a known one gone and an
    unplaced family."""
    files = {
        "foundation/low/a.cpp": '#include "foundation/high/b.h"\n',   # known
        "foundation/low/c.cpp": '#include "foundation/mid/d.h"\n',    # new: fails
        "foundation/mid/d.h": '#include "foundation/low/e.h"\n',      # downward
        "foundation/high/b.h": '#include "foundation/mid/d.h"\n',
        "foundation/high/b_test.cpp": '#include "foundation/stray/x.h"\n',
        "foundation/stray/x.h": "",
    }
    with tempfile.TemporaryDirectory() as root:
        for relative, text in files.items():
            path = os.path.join(root, relative)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w", encoding="utf-8") as out:
                out.write(text)
        found = check_tree(root, ["low", "mid", "high"], {("low", "high"), ("mid", "high")})
    expected = ["foundation/low/c.cpp:1:", "foundation/mid"]
    prefixes = [line.split(" ", 1)[0] for line in found]
    if prefixes != expected:
        print("layer check self-test failed:\n  expected %s\n  found    %s" % (expected, found))
        return 1
    print("layer check self-test passed")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--root", default=os.path.normpath(os.path.join(os.path.dirname(__file__), "..", "..")))
    parser.add_argument("--self-test", action="store_true", help="check the checker and exit")
    args = parser.parse_args()
    if args.self_test:
        return self_test()
    problems = check_tree(args.root, LAYERS, KNOWN_UPWARD)
    for problem in problems:
        print(problem)
    if problems:
        return 1
    print("foundation families include in layer order (%d known cycles left)" % len(KNOWN_UPWARD))
    return 0


if __name__ == "__main__":
    sys.exit(main())
