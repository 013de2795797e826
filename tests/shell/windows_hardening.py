#!/usr/bin/env python3
"""A Windows program of this project keeps its hardening, read from the file with the
toolchain's binutils:
  - address-space layout randomisation with 64-bit entropy and no-execute data
    (DllCharacteristics DYNAMIC_BASE, HIGH_ENTROPY_VA, NX_COMPAT), with its relocations kept;
  - stack protection linked in (__stack_chk_fail) and the fortified C library calls
    (-D_FORTIFY_SOURCE=2: at least one __*_chk function);
  - no folder built into OpenSSL (OPENSSLDIR, ENGINESDIR, MODULESDIR, as far as the program
    links them) that is a POSIX path,
    which Windows would read from the root of the current drive, where any user may create
    folders.

    windows_hardening.py OBJDUMP NM PROGRAM_EXE
"""

import re
import subprocess
import sys

DYNAMIC_BASE = 0x0040
HIGH_ENTROPY_VA = 0x0020
NX_COMPAT = 0x0100
REQUIRED = {"DYNAMIC_BASE": DYNAMIC_BASE, "HIGH_ENTROPY_VA": HIGH_ENTROPY_VA, "NX_COMPAT": NX_COMPAT}
# The forms OpenSSL keeps its folders in, as far as the program links them: the version texts
# (OPENSSLDIR: "..."), its compiler flags (-DOPENSSLDIR="\"...\"") and the default places of
# certificates and of its configuration file (OPENSSLDIR "/cert.pem").
OPENSSL_FOLDER = re.compile(rb'(OPENSSLDIR|ENGINESDIR|MODULESDIR)(?:: |=)\\?"(?:\\")?([^"\\]*)')
OPENSSL_FILE = re.compile(rb'([\x20-\x7e]*)/(cert\.pem|certs|private|ct_log_list\.cnf|openssl\.cnf)\x00')
# Stack protection's own functions, and the C runtime's stack probe, are not fortified calls.
NOT_FORTIFIED = {"__stack_chk_fail", "__stack_chk_fail_local", "__chk_fail", "___chkstk_ms"}


def run(*command):
    return subprocess.run(command, check=True, capture_output=True).stdout.decode("utf-8", "replace")


def main():
    objdump, nm, program = sys.argv[1:4]
    failures = []

    headers = run(objdump, "-p", program)
    found = re.search(r"^DllCharacteristics\s+([0-9a-fA-F]+)$", headers, re.MULTILINE)
    if not found:
        failures.append("no DllCharacteristics in the headers")
    else:
        value = int(found.group(1), 16)
        print(f"DllCharacteristics 0x{value:04x}")
        for name, bit in REQUIRED.items():
            if not value & bit:
                failures.append(f"DllCharacteristics 0x{value:04x} lacks {name}")
    if "relocations stripped" in headers:
        failures.append("the relocations are stripped: the loader cannot move the program")

    symbols = set()
    for line in run(nm, program).splitlines():
        parts = line.split()
        if len(parts) == 3 and parts[1] in "Tt":
            symbols.add(parts[2])
    if "__stack_chk_fail" not in symbols:
        failures.append("__stack_chk_fail is not linked: no function is stack-protected")
    fortified = sorted(s for s in symbols if re.fullmatch(r"__\w+_chk", s) and s not in NOT_FORTIFIED)
    print("fortified calls: " + (" ".join(fortified) or "none"))
    if not fortified:
        failures.append("no fortified call (__*_chk) is linked: _FORTIFY_SOURCE is not in effect")

    with open(program, "rb") as file:
        image = file.read()
    folders = OPENSSL_FOLDER.findall(image)
    folders += [(b"OPENSSLDIR/" + name, value) for value, name in OPENSSL_FILE.findall(image)]
    for name, value in folders:
        print(f"{name.decode()}: {value.decode('utf-8', 'replace')}")
        if value.startswith(b"/"):
            failures.append(f"OpenSSL's {name.decode()} is in the POSIX path {value.decode('utf-8', 'replace')}")
    if not folders:
        failures.append("no folder of OpenSSL's was found in the program: the check would say nothing")

    for failure in failures:
        print("FAILED: " + failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
