#pragma once
// ASCII classes and case rules, for what protocols and the registry read and compare without
// regard to case (header names, transfer codings, schemes, value names): only A-Z and a-z are
// letters and only they are paired; every other byte, UTF-8 included, stays as it is.

#include <string>
#include <string_view>

namespace nimbrel::text {

/// True for A-Z and a-z.
constexpr bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

/// True for 0-9.
constexpr bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

/// True for A-Z, a-z and 0-9.
constexpr bool is_ascii_alphanumeric(char c) { return is_ascii_alpha(c) || is_ascii_digit(c); }

/// `c` lower-cased when it is A-Z.
constexpr char to_ascii_lowercase(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

/// `text` with A-Z lower-cased.
inline std::string to_ascii_lowercase(std::string_view text) {
    std::string lowered(text);
    for (char& c : lowered) c = to_ascii_lowercase(c);
    return lowered;
}

/// Appends `text` to `out` with A-Z lower-cased.
inline void append_ascii_lowercase(std::string& out, std::string_view text) {
    for (char c : text) out.push_back(to_ascii_lowercase(c));
}

/// `c` upper-cased when it is a-z.
constexpr char to_ascii_uppercase(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

/// True when `a` and `b` are the same but for the case of A-Z.
constexpr bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (to_ascii_lowercase(a[i]) != to_ascii_lowercase(b[i])) return false;
    }
    return true;
}

/// True when `needle` occurs in `text` but for the case of A-Z.
constexpr bool contains_ignoring_ascii_case(std::string_view text, std::string_view needle) {
    if (needle.size() > text.size()) return false;
    for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
        if (equals_ignoring_ascii_case(text.substr(at, needle.size()), needle)) return true;
    }
    return false;
}

/// True when every byte of `text` is below 0x80.
constexpr bool is_ascii(std::string_view text) {
    for (char c : text) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace nimbrel::text
