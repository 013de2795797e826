#pragma once
// A strict RFC 8259 reader over JSON text, for the files the program writes and reads back.
// It refuses what a general parser lets through for such a file (a byte-order mark, text
// after the value, nesting deeper than 128) and names the first fault with where it stopped:
// "{message} at line {} column {}" (the column counts the bytes of the line read so far).

#include <array>
#include <cstddef>
#include <string_view>
#include <vector>

#include "model/json_reader.h"

namespace nimbrel::model {

class JsonTextReader final : public JsonReader {
public:
    /// Reads the one value of `text`, which must outlive the reader.
    explicit JsonTextReader(std::string_view text) : text_(text) {}

    /// After the value: only JSON white space may follow ("trailing characters").
    Status finish();

    Result<JsonKind> peek() override;
    Result<bool> read_null() override;
    Result<bool> read_bool() override;
    Result<std::string> read_string() override;
    Result<std::uint64_t> read_unsigned(std::uint64_t maximum, std::string_view type_name) override;
    Status skip_value() override;
    Error unexpected(std::string_view expected) override;
    Status enter_object() override;
    Result<std::optional<std::string>> next_key() override;
    Status enter_array() override;
    Result<bool> next_element() override;
    Error fault(std::string message) override;
    std::string excess_elements_expectation(std::string_view record, std::size_t field_count) override;

private:
    struct Number {
        std::string_view literal;
        bool integral = true;
        bool negative = false;
        bool overflow = false;
        std::uint64_t magnitude = 0;
    };

    Result<int> next_byte();
    Result<bool> next_item(char close, std::string_view eof_message);
    Status take_colon();
    Status enter();
    Status expect_literal(std::string_view literal);
    Result<Number> read_number();
    Result<std::string> string_body();
    Result<char32_t> hex_escape();
    void skip_white_space();
    int byte() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }

    /// `message` with the position after `consumed` bytes.
    Error fault_at(std::string message, std::size_t consumed) const;
    /// At the byte that is not what was expected (counted as read).
    Error fault_at_next(std::string message) const;
    /// At the end of the text.
    Error fault_at_end(std::string message) const { return fault_at(std::move(message), text_.size()); }

    std::string_view text_;
    std::size_t pos_ = 0;
    /// A key was read and its ":" not yet.
    bool colon_pending_ = false;
    /// Per entered object or array: true until its first member or element.
    std::vector<bool> at_first_;
};

/// The record that is the whole of `text` (see read_json_record): nothing but JSON white space
/// may follow it. The way a file the program wrote is read back.
template <typename Record, std::size_t N>
Result<Record> read_json_text_record(std::string_view text, std::string_view record,
                                     const std::array<JsonField<Record>, N>& fields) {
    JsonTextReader reader(text);
    NIMBREL_TRY(Record value, read_json_record(reader, record, fields));
    NIMBREL_TRY(reader.finish());
    return value;
}

}  // namespace nimbrel::model
