#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""The aarch64 programs and plug-ins hold no instruction of the cryptography extension.

usage: check_instructions.py OBJDUMP FILE...

The vector library compiles its NEON code with the cryptography extension enabled (and its SVE2
code with SVE2's AES), for operations Surla never uses; a processor without it (a Raspberry Pi 4)
is handed that code all the same, so no such instruction may be in it: AES, SHA, the 64-bit
polynomial multiply, SHA3's Advanced SIMD forms (SVE2's own EOR3, BCAX and XAR are not
cryptography), SM3 and SM4. The emulated processors all have the extension and would not notice
one.
"""

import re
import subprocess
import sys

CRYPTO = re.compile(r"\t(aes[ed]|aesi?mc|sha1[chmpsu][0-9]*|sha256[hsu][0-9h]*|sha512[hsu][0-9h]*|"
                    r"pmull2?\s+v\d+\.1q|(eor3|rax1|xar|bcax)\s+v\d+|sm3\w*|sm4\w*)\b")


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    objdump, files = sys.argv[1], sys.argv[2:]
    failures = 0
    for path in files:
        listing = subprocess.run([objdump, "-d", "--no-show-raw-insn", path], capture_output=True,
                                 text=True, check=True).stdout
        found = [line.strip() for line in listing.splitlines() if CRYPTO.search(line)]
        print(f"{path}: {len(found)} cryptography instructions")
        for line in found[:10]:
            print(f"    {line}")
        failures += bool(found)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
