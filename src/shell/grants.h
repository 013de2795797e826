#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::shell {

/// Where the page that sends a command was loaded from.
enum class OriginKind {
    Local,   ///< the application's own origin (the embedded interface)
    Remote,  ///< anything else
};

/// One allowed framework command: its name as a page sends it ("plugin:dialog|save"), the label
/// of the window it is allowed in (matched exactly) and the origin kind it needs.
struct Grant {
    std::string command;
    std::string window;
    OriginKind origin = OriginKind::Local;
};

/// The resolved permissions of the application's windows. There are no denied entries; a
/// framework command runs only when an entry names it for the calling window and origin.
class GrantTable {
public:
    explicit GrantTable(std::vector<Grant> grants) : grants_(std::move(grants)) {}

    /// The table of the main window: the default sets of the nine core groups and the save
    /// dialog. Nothing of the opener, no dialog message/open, no window mutations.
    static GrantTable main_window();

    /// True when `command` (full name, "plugin:group|name") may run from a page of `origin`
    /// in the window labelled `window`.
    bool allows(std::string_view command, std::string_view window, OriginKind origin) const;

    std::span<const Grant> entries() const { return grants_; }

private:
    std::vector<Grant> grants_;
};

/// True for a framework command name ("plugin:" prefix); the program's own commands are
/// everything else and are never looked up in the grant table.
bool is_framework_command(std::string_view command);

}  // namespace nimbrel::shell
