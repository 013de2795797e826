#pragma once
// The system's tools placed where a test wants them: the program itself takes them from the
// system folder (Windows) or PATH (POSIX) alone, so a stand-in reaches it only through this.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/system_programs.h"

namespace nimbrel::testing {

/// Every tool in one folder: `name` there on POSIX, `name`.exe on Windows, by its full path.
class StandInPrograms final : public platform::SystemPrograms {
public:
    explicit StandInPrograms(std::filesystem::path folder) : folder_(std::move(folder)) {}

    Result<std::string> locate(std::string_view name) override;
    /// Where locate() places the tool `name`.
    std::filesystem::path path_of(std::string_view name) const;
    /// Every later locate() fails with `error`, as a system that cannot name its folder would.
    void fail_with(std::string error);

private:
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::optional<std::string> failure_;
};

/// The folder of the running test program, where the Windows build puts its stand-in tools.
std::filesystem::path test_program_folder();

}  // namespace nimbrel::testing
