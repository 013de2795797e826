#include "shell/grants.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include "shell/app_context.h"

namespace nimbrel::shell {
namespace {

TEST(GrantTable, MainWindowHoldsNinetyThreeEntries) {
    const auto table = GrantTable::main_window();
    EXPECT_EQ(table.entries().size(), 93u);
    std::map<std::string, int> per_group;
    std::set<std::string> names;
    for (const auto& grant : table.entries()) {
        EXPECT_EQ(grant.window, "main");
        EXPECT_EQ(grant.origin, OriginKind::Local);
        EXPECT_TRUE(names.insert(grant.command).second) << "duplicate " << grant.command;
        const auto bar = grant.command.find('|');
        ASSERT_NE(bar, std::string::npos);
        ++per_group[grant.command.substr(7, bar - 7)];
    }
    const std::map<std::string, int> expected = {
        {"app", 8},  {"dialog", 1},    {"event", 4}, {"image", 5},   {"menu", 22},
        {"path", 8}, {"resources", 1}, {"tray", 12}, {"webview", 4}, {"window", 28}};
    EXPECT_EQ(per_group, expected);
}

TEST(GrantTable, AccessRule) {
    const auto table = GrantTable::main_window();
    struct Case {
        std::string_view command;
        std::string_view window;
        OriginKind origin;
        bool allowed;
    };
    const Case cases[] = {
        // What the interface uses.
        {"plugin:event|listen", "main", OriginKind::Local, true},
        {"plugin:event|unlisten", "main", OriginKind::Local, true},
        {"plugin:dialog|save", "main", OriginKind::Local, true},
        {"plugin:window|title", "main", OriginKind::Local, true},
        {"plugin:app|version", "main", OriginKind::Local, true},
        {"plugin:window|internal_toggle_maximize", "main", OriginKind::Local, true},
        // Never granted.
        {"plugin:dialog|open", "main", OriginKind::Local, false},
        {"plugin:dialog|message", "main", OriginKind::Local, false},
        {"plugin:opener|open_url", "main", OriginKind::Local, false},
        {"plugin:opener|reveal_item_in_dir", "main", OriginKind::Local, false},
        {"plugin:opener|open_path", "main", OriginKind::Local, false},
        {"plugin:window|close", "main", OriginKind::Local, false},
        {"plugin:window|set_title", "main", OriginKind::Local, false},
        {"plugin:window|set_size", "main", OriginKind::Local, false},
        // Exact names only.
        {"plugin:event|Listen", "main", OriginKind::Local, false},
        {"plugin:event|listen ", "main", OriginKind::Local, false},
        {"event|listen", "main", OriginKind::Local, false},
        // Another origin, or another window, gets nothing.
        {"plugin:event|listen", "main", OriginKind::Remote, false},
        {"plugin:dialog|save", "main", OriginKind::Remote, false},
        {"plugin:event|listen", "other", OriginKind::Local, false},
        {"plugin:app|version", "Main", OriginKind::Local, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(table.allows(c.command, c.window, c.origin), c.allowed)
            << c.command << " in " << c.window << (c.origin == OriginKind::Local ? " (local)" : " (remote)");
}

TEST(GrantTable, ProgramCommandsAreNotFrameworkCommands) {
    for (std::string_view own : {"get_app_status", "start_capture", "startup_trace_from_frontend", "plugin",
                                 "plugins:event|listen", "Plugin:event|listen"})
        EXPECT_FALSE(is_framework_command(own)) << own;
    for (std::string_view framework : {"plugin:event|listen", "plugin:", "plugin:anything"})
        EXPECT_TRUE(is_framework_command(framework)) << framework;
}

TEST(AppContext, FixedValues) {
    const auto context = build_app_context(EmbeddedAssetTable{});
    EXPECT_EQ(context.config.product_name, "Nimbrel Capture");
    EXPECT_EQ(context.config.version, "0.1.0");
    EXPECT_EQ(context.package.name, "Nimbrel Capture");
    EXPECT_EQ(context.package.version, (SemanticVersion{0, 1, 0, "", ""}));
    EXPECT_EQ(context.package.description, "Nimbrel Capture desktop app");
    EXPECT_EQ(context.package.crate_name, "nimbrel-capture");
    EXPECT_EQ(context.grants.entries().size(), 93u);
    ASSERT_NE(context.window_icon, nullptr);
    EXPECT_EQ(context.window_icon->size(), 1024u);
}

TEST(AppContext, SemanticVersions) {
    EXPECT_EQ(parse_semantic_version("1.22.333").value(), (SemanticVersion{1, 22, 333, "", ""}));
    EXPECT_EQ(parse_semantic_version("0.1.0-beta.2+build.5").value(),
              (SemanticVersion{0, 1, 0, "beta.2", "build.5"}));
    for (const char* bad :
         {"", "1", "1.2", "1.2.", "01.2.3", "1.2.3.4", "a.b.c", "1.2.3-", "1.2.3+", "-1.2.3"})
        EXPECT_FALSE(parse_semantic_version(bad)) << bad;
}

TEST(AppContext, WindowIconIsTheMarkOnADarkRoundedSquare) {
    const auto& icon = default_window_icon();
    auto pixel = [&](int x, int y) { return &icon[static_cast<std::size_t>((y * 16 + x) * 4)]; };
    // Transparent rounded corners.
    for (auto [x, y] : {std::pair{0, 0}, {15, 0}, {0, 15}, {15, 15}})
        EXPECT_EQ(pixel(x, y)[3], 0) << x << "," << y;
    // The square's colour, opaque.
    const std::uint8_t* dark = pixel(1, 8);
    EXPECT_EQ(dark[0], 0x11);
    EXPECT_EQ(dark[1], 0x18);
    EXPECT_EQ(dark[2], 0x27);
    EXPECT_EQ(dark[3], 0xff);
    // Some white strokes.
    int white = 0;
    for (int i = 0; i < 256; ++i)
        if (icon[i * 4] == 0xff && icon[i * 4 + 1] == 0xff && icon[i * 4 + 2] == 0xff &&
            icon[i * 4 + 3] == 0xff)
            ++white;
    EXPECT_GT(white, 20);
    EXPECT_LT(white, 80);
}

}  // namespace
}  // namespace nimbrel::shell
