#pragma once
// A Windows command line: the one text that CreateProcessW passes to a child, which the
// child's C runtime splits into argv again. Kept apart from process creation so that its
// rules can be tested on every system.

#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::platform {

/// One argument quoted so that the C runtime's splitting gives it back unchanged: left as it
/// is when it is not empty and holds no blank, tab, line break or quotation mark; otherwise
/// enclosed in quotation marks, each quotation mark inside escaped with a backslash, and the
/// backslashes right before a quotation mark (an inner one or the closing one) doubled.
std::string quote_windows_argument(std::string_view argument);

/// The program followed by every argument quoted as above, separated by blanks. The program
/// is always enclosed in quotation marks, with nothing escaped: the C runtime reads the first
/// word without backslash escapes, a file name holds no quotation mark, and a full path such
/// as "C:\Program Files\..." stays one word.
std::string windows_command_line(std::string_view program, const std::vector<std::string>& arguments);

}  // namespace nimbrel::platform
