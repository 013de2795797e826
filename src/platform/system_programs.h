#pragma once
// Where the system's own tools (certutil) are started from. On Windows a program named
// without its folder is looked for in the program's folder and the current folder before
// the system folder, so whoever can drop a file there (a download folder, the folder a
// shortcut starts in) would choose what runs: the tools are named by their full path there.

#include <string>
#include <string_view>

#include "model/result.h"

namespace nimbrel::platform {

/// The place of the system's tools. Behind an interface so that tests can put a stand-in in
/// a tool's place; the program itself learns the place from the system alone, never from the
/// environment or a file.
class SystemPrograms {
public:
    virtual ~SystemPrograms() = default;

    /// The program to hand to ChildProcesses::run for the system tool `name` (without
    /// extension, "certutil"). Error: the system's message and code as "{} (os error {})".
    virtual Result<std::string> locate(std::string_view name) = 0;
};

/// This machine's: on Windows the file `name`.exe in the system folder (GetSystemDirectoryW)
/// by its full path; on POSIX `name` itself, which the child process start looks up on PATH.
SystemPrograms& system_programs();

/// The full path of the program file of tool `name` in the Windows folder `folder`:
/// `folder`\`name`.exe, with one backslash between them whether or not `folder` ends in one.
std::string windows_program_path(std::string_view folder, std::string_view name);

}  // namespace nimbrel::platform
