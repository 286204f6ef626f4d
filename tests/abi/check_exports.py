#!/usr/bin/env python3
"""Checks that the library's dynamic symbol table holds exactly the functions
the public header declares: nothing missing, nothing extra."""
import subprocess
import sys


def main() -> int:
    lib, listing = sys.argv[1], sys.argv[2]
    with open(listing, encoding="utf-8") as f:
        declared = {line.strip() for line in f if line.strip()}
    out = subprocess.run(["nm", "-D", "--defined-only", lib], check=True,
                         capture_output=True, text=True).stdout
    exported = set()
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "TtWwiDdBbRrVvu":
            exported.add(parts[2].split("@")[0])
    missing = sorted(declared - exported)
    extra = sorted(exported - declared)
    for name in missing:
        print(f"declared but not exported: {name}")
    for name in extra:
        print(f"exported but not declared: {name}")
    print(f"{len(declared)} declared, {len(exported)} exported")
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
