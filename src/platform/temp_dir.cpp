#include "platform/temp_dir.h"

#include <string>

namespace nimbrel::platform {

namespace {

class FixedTempDir final : public TempDir {
public:
    explicit FixedTempDir(std::filesystem::path folder) : folder_(std::move(folder)) {}
    std::filesystem::path path() const override { return folder_; }
    Result<std::filesystem::path> prepare() const override { return folder_; }

private:
    std::filesystem::path folder_;
};

}  // namespace

std::filesystem::path TempDir::folder_path(std::string_view folder_name) const {
    return path() / std::filesystem::path(std::string(folder_name));
}

std::unique_ptr<TempDir> make_temp_dir_at(std::filesystem::path folder) {
    return std::make_unique<FixedTempDir>(std::move(folder));
}

}  // namespace nimbrel::platform
