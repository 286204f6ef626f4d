#!/usr/bin/env python3
"""Checks that every exported function is defined with the calling convention
its declaration in the public header names (SR_CALL): on 32-bit Windows a
definition without it would take its arguments the wrong way."""
import pathlib
import re
import sys

# "SR_API <result> [SR_CALL] <name>(" up to the opening parenthesis; the
# result type may span a line break.
EXPORT = re.compile(r"\bSR_API\b([^;{}()]*?)\b(\w+)\s*\(", re.S)


def exports(text):
    text = re.sub(r"#define[^\n]*(\\\n[^\n]*)*", "", text)  # macros are checked where used
    for match in EXPORT.finditer(text):
        yield match.group(2), "SR_CALL" in match.group(1).split()


def main() -> int:
    header, sources = pathlib.Path(sys.argv[1]), pathlib.Path(sys.argv[2])
    declared = dict(exports(header.read_text(encoding="utf-8")))
    missing = sorted(name for name, has_call in declared.items() if not has_call)
    for name in missing:
        print(f"declared without SR_CALL: {name}")
    defined = 0
    for source in sorted(sources.rglob("*.cpp")):
        for name, has_call in exports(source.read_text(encoding="utf-8")):
            defined += 1
            if not has_call:
                missing.append(name)
                print(f"{source.name}: defined without SR_CALL: {name}")
    print(f"{len(declared)} declared, {defined} defined")
    return 1 if missing else 0


if __name__ == "__main__":
    sys.exit(main())
