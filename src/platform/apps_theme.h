#pragma once
// Whether the user asked the system for dark applications. Windows keeps the choice in the
// user's Personalize key; on other systems the toolkit holds its own setting and reads it
// itself, so this answers light there.

namespace nimbrel::platform {

/// The colour scheme the user chose for applications.
enum class AppsTheme { Light, Dark };

/// Read at each call, so that a change in the system's settings shows at the next question.
/// A setting that is missing or unreadable counts as light, the system's default.
AppsTheme apps_theme();

}  // namespace nimbrel::platform
