#!/usr/bin/env python3
"""The Windows programs' import tables name known DLLs only. The loader takes a known DLL from
the system folder whatever the search order says; any other DLL in the import table would be
looked for in the program's own folder first, where a planted copy would run inside the
program. The other system DLLs are delay-loaded from the system folder (cmake/delay-load.cmake).

    known_dlls_only.py OBJDUMP PROGRAM.exe...
"""

import re
import subprocess
import sys

# The known DLLs of Windows 10 and 11 (HKLM\SYSTEM\CurrentControlSet\Control\Session Manager\
# KnownDLLs), lower case; ntdll and kernelbase, which every process has mapped from the system
# folder before the program's imports are resolved, are listed with them.
KNOWN_DLLS = {
    "advapi32.dll", "clbcatq.dll", "combase.dll", "comdlg32.dll", "coml2.dll", "difxapi.dll",
    "gdi32.dll", "gdiplus.dll", "imagehlp.dll", "imm32.dll", "kernel32.dll", "msctf.dll",
    "msvcrt.dll", "normaliz.dll", "nsi.dll", "ole32.dll", "oleaut32.dll", "psapi.dll",
    "rpcrt4.dll", "sechost.dll", "setupapi.dll", "shcore.dll", "shell32.dll", "shlwapi.dll",
    "user32.dll", "wldap32.dll", "ws2_32.dll", "ntdll.dll", "kernelbase.dll",
}


def import_table(objdump, program):
    """The DLL names of the import table (objdump -p), not of the delay-import table."""
    dump = subprocess.run([objdump, "-p", program], check=True, capture_output=True, text=True).stdout
    start = dump.find("The Import Tables")
    if start < 0:
        return []
    # The import table's section ends where objdump starts another table.
    end = len(dump)
    for heading in ("The Delay Import Tables", "The Export Tables", "The Function Table",
                    "PE File Base Relocations", "Resources"):
        at = dump.find(heading, start + 1)
        if at >= 0:
            end = min(end, at)
    return re.findall(r"^\s*DLL Name: (\S+)", dump[start:end], re.MULTILINE)


def main():
    objdump, programs = sys.argv[1], sys.argv[2:]
    failed = False
    for program in programs:
        names = import_table(objdump, program)
        if not names:
            print(f"FAILED: {program}: no import table found")
            failed = True
            continue
        unknown = sorted({name for name in names if name.lower() not in KNOWN_DLLS})
        print(f"{program}: imports {', '.join(sorted(set(names)))}")
        if unknown:
            print(f"FAILED: {program} imports DLLs that are not known DLLs: {', '.join(unknown)}")
            failed = True
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
