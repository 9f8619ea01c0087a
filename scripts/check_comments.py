#!/usr/bin/env python3
"""Checks that comments say what the code does instead of pointing into outside documents: no
section numbers (one or two digits, a dot, then three digits starting with 1) and no capitalised
"Part" / "Parts" / "Part's" used as a reference ("the Part's count", "(Part of the pass)"). A
"Part" that opens a sentence is plain English and passes. Lists every hit as <file>:<line>: <comment> and
exits with 1 when there is one.
    scripts/check_comments.py [files...]   (default: every tracked source)
"""
import re
import subprocess
import sys

SLASH_KINDS = (".c", ".cpp", ".h", ".hpp", ".glsl", ".hlsl", ".comp", ".frag", ".vert", ".rcss", ".s", ".S")
HASH_KINDS = (".sh", ".cmake", ".py", ".txt")

SECTION = re.compile(r"\b([1-9]|1[0-3])\.1[0-9]{2}\b")
# The word with a capital P; where it opens a sentence it is plain English.
PART = re.compile(r"\bPart(s|'s)?\b")
SENTENCE_END = re.compile(r"(^|[.!?:])\s*$")


def comment_kind(path):
    name = path.rsplit("/", 1)[-1]
    if name == "CMakeLists.txt" or path.endswith(HASH_KINDS) or name == "dev" or name == "run":
        return "#"
    if path.endswith(SLASH_KINDS):
        return "//"
    return None


def comments(path, kind):
    """Yields (line number, comment text) for every comment line of a file."""
    try:
        with open(path, encoding="utf-8", errors="replace") as f:
            lines = f.read().splitlines()
    except OSError:
        return
    in_block = False
    for number, line in enumerate(lines, 1):
        if kind == "#":
            at = line.find("#")
            if at >= 0:
                yield number, line[at + 1 :]
            continue
        text = ""
        rest = line
        while rest:
            if in_block:
                end = rest.find("*/")
                if end < 0:
                    text += " " + rest.lstrip(" *")
                    rest = ""
                else:
                    text += " " + rest[:end].lstrip(" *")
                    rest = rest[end + 2 :]
                    in_block = False
                continue
            line_at = rest.find("//")
            block_at = rest.find("/*")
            if line_at >= 0 and (block_at < 0 or line_at < block_at):
                text += " " + rest[line_at + 2 :]
                rest = ""
            elif block_at >= 0:
                in_block = True
                rest = rest[block_at + 2 :]
            else:
                rest = ""
        if text.strip():
            yield number, text


def hits(path):
    kind = comment_kind(path)
    if kind is None:
        return
    for number, text in comments(path, kind):
        stripped = text.strip().lstrip("/#*! ").strip()
        found = SECTION.search(stripped)
        if not found:
            for match in PART.finditer(stripped):
                if not SENTENCE_END.search(stripped[: match.start()]):
                    found = match
                    break
        if found:
            yield number, stripped


def main(argv):
    files = argv[1:]
    if not files:
        files = subprocess.run(["git", "ls-files"], capture_output=True, text=True, check=True).stdout.split()
    bad = 0
    for path in files:
        for number, text in hits(path):
            print(f"{path}:{number}: {text}")
            bad += 1
    if bad:
        print(
            f"check_comments: {bad} comment(s) point at section numbers or Parts; say what the code does instead",
            file=sys.stderr,
        )
        return 1
    print(f"check_comments: {len(files)} files checked")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
