#pragma once
// Reads a fuzzer's bytes as a sequence of small decisions followed by the data they shape.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::fuzz {

class Input {
public:
    Input(const std::uint8_t* data, std::size_t size) : rest_(reinterpret_cast<const char*>(data), size) {}

    /// The next byte, or 0 when none is left.
    std::uint8_t byte() {
        if (rest_.empty()) return 0;
        auto value = static_cast<std::uint8_t>(rest_.front());
        rest_.remove_prefix(1);
        return value;
    }

    /// The text up to the next `separator` (consumed), or everything that is left.
    std::string_view until(char separator) {
        std::size_t end = rest_.find(separator);
        std::string_view text = rest_.substr(0, end);
        rest_.remove_prefix(end == std::string_view::npos ? rest_.size() : end + 1);
        return text;
    }

    /// Everything that is left.
    std::string_view rest() {
        std::string_view text = rest_;
        rest_ = {};
        return text;
    }

    bool empty() const { return rest_.empty(); }

private:
    std::string_view rest_;
};

/// Stops the run with a message when an invariant does not hold, so the input is kept.
[[noreturn]] void fail(const char* what, std::string_view detail = {});

inline void check(bool holds, const char* what, std::string_view detail = {}) {
    if (!holds) fail(what, detail);
}

}  // namespace nimbrel::fuzz
