// The system's tools on POSIX systems: found on PATH, as the user set it up.
#ifndef _WIN32

#include "platform/system_programs.h"

namespace nimbrel::platform {

namespace {

class PathPrograms final : public SystemPrograms {
public:
    Result<std::string> locate(std::string_view name) override { return std::string(name); }
};

}  // namespace

SystemPrograms& system_programs() {
    static PathPrograms programs;
    return programs;
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
