#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/result.h"
#include "shell/assets.h"
#include "shell/grants.h"

namespace nimbrel::shell {

/// A semantic version as the package information carries it.
struct SemanticVersion {
    std::uint64_t major = 0;
    std::uint64_t minor = 0;
    std::uint64_t patch = 0;
    std::string pre_release;
    std::string build;

    bool operator==(const SemanticVersion&) const = default;
};

/// Parses "MAJOR.MINOR.PATCH[-pre][+build]". Error: "invalid semantic version: TEXT" for
/// anything else.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

/// What is settled about the application when it is built.
struct AppConfig {
    std::string product_name;
    std::string version;
    std::string identifier;
    std::string dev_url;                  ///< where a development build would load the interface
    std::string frontend_dist;            ///< built interface folder, relative to the configuration
    std::vector<std::string> icon_files;  ///< packaging icons, in order
};

struct PackageInfo {
    std::string name;
    SemanticVersion version;
    std::string authors;
    std::string description;
    std::string crate_name;  ///< package name as the build knows it
};

/// Side length of the default window icon, in pixels.
inline constexpr int window_icon_size = 16;
/// The default window icon: 16 × 16 pixels, RGBA, 8 bits per channel, rows top to bottom.
using WindowIcon = std::array<std::uint8_t, window_icon_size * window_icon_size * 4>;

/// The application's mark drawn as the default window icon.
const WindowIcon& default_window_icon();

/// Everything about the application handed to the application builder: identity, package
/// information, the main window's grants, the embedded interface files and the window icon.
/// Built once at start-up, never changed afterwards.
struct AppContext {
    AppConfig config;
    PackageInfo package;
    GrantTable grants = GrantTable({});
    EmbeddedAssetTable assets;
    const WindowIcon* window_icon = nullptr;
};

/// Assembles the context from fixed values and the asset store. The fixed texts that must
/// parse (the development address, the version, the grants' window label) are checked when the
/// program is compiled.
AppContext build_app_context(EmbeddedAssetTable assets);

}  // namespace nimbrel::shell
