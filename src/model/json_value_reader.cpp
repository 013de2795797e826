#include "model/json_value_reader.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace nimbrel::model {

namespace {

// Shortest text that reads back as the same double, in plain decimal, always with a decimal
// point so that a whole number still shows it was written as a float.
std::string float_text(double value) {
    std::array<char, 400> buffer{};
    auto [end, error] =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), value, std::chars_format::fixed);
    std::string text = error == std::errc{} ? std::string(buffer.data(), end) : std::to_string(value);
    if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
    return text;
}

}  // namespace

std::string describe_json_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return std::string(found_null);
        case Json::value_t::boolean:
            return found_boolean(value.get<bool>());
        case Json::value_t::number_unsigned:
            return found_integer(std::to_string(value.get<std::uint64_t>()));
        case Json::value_t::number_integer:
            return found_integer(std::to_string(value.get<std::int64_t>()));
        case Json::value_t::number_float:
            return found_floating_point(float_text(value.get<double>()));
        case Json::value_t::string:
            return found_string(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return std::string(found_sequence);
        case Json::value_t::object:
            return std::string(found_map);
        case Json::value_t::binary:
            return "byte array";
        case Json::value_t::discarded:
            return "discarded value";
    }
    return "value";
}

Result<JsonKind> JsonValueReader::peek() {
    if (next_ == nullptr) return fault("no value to read");
    switch (next_->type()) {
        case Json::value_t::null:
            return JsonKind::Null;
        case Json::value_t::boolean:
            return JsonKind::Boolean;
        case Json::value_t::number_unsigned:
        case Json::value_t::number_integer:
        case Json::value_t::number_float:
            return JsonKind::Number;
        case Json::value_t::string:
            return JsonKind::String;
        case Json::value_t::array:
            return JsonKind::Array;
        case Json::value_t::object:
            return JsonKind::Object;
        default:
            return JsonKind::Other;
    }
}

Result<bool> JsonValueReader::read_null() {
    NIMBREL_TRY(const JsonKind kind, peek());
    if (kind != JsonKind::Null) return false;
    next_ = nullptr;
    return true;
}

Result<bool> JsonValueReader::read_bool() {
    NIMBREL_TRY(const JsonKind kind, peek());
    if (kind != JsonKind::Boolean) return unexpected("a boolean");
    NIMBREL_TRY(const Json* value, take());
    return value->get<bool>();
}

Result<std::string> JsonValueReader::read_string() {
    NIMBREL_TRY(const JsonKind kind, peek());
    if (kind != JsonKind::String) return unexpected("a string");
    NIMBREL_TRY(const Json* value, take());
    return value->get<std::string>();
}

Result<std::uint64_t> JsonValueReader::read_unsigned(std::uint64_t maximum, std::string_view type_name) {
    NIMBREL_TRY(const Json* taken, take());
    const Json& value = *taken;
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > maximum) return fault(invalid_value_text(describe_json_value(value), type_name));
        return number;
    }
    if (value.is_number_integer()) {
        const auto number = value.get<std::int64_t>();
        if (number < 0 || static_cast<std::uint64_t>(number) > maximum) {
            return fault(invalid_value_text(describe_json_value(value), type_name));
        }
        return static_cast<std::uint64_t>(number);
    }
    return fault(invalid_type_text(describe_json_value(value), type_name));
}

Status JsonValueReader::skip_value() {
    NIMBREL_TRY(take());
    return {};
}

Error JsonValueReader::unexpected(std::string_view expected) {
    NIMBREL_TRY(const Json* value, take());
    return fault(invalid_type_text(describe_json_value(*value), expected));
}

Status JsonValueReader::enter_object() {
    NIMBREL_TRY(const Json* object, take());
    Level level{object, {}};
    level.keys.reserve(object->size());
    for (auto it = object->begin(); it != object->end(); ++it) level.keys.emplace_back(it.key());
    std::sort(level.keys.begin(), level.keys.end());
    levels_.push_back(std::move(level));
    return {};
}

Result<std::optional<std::string>> JsonValueReader::next_key() {
    Level& level = levels_.back();
    if (level.index == level.keys.size()) {
        levels_.pop_back();
        return std::optional<std::string>();
    }
    std::string key(level.keys[level.index++]);
    next_ = &level.container->find(key).value();
    return std::optional<std::string>(std::move(key));
}

Status JsonValueReader::enter_array() {
    NIMBREL_TRY(const Json* array, take());
    levels_.push_back(Level{array, {}});
    return {};
}

Result<bool> JsonValueReader::next_element() {
    Level& level = levels_.back();
    if (level.index == level.container->size()) {
        levels_.pop_back();
        return false;
    }
    next_ = &(*level.container)[level.index++];
    return true;
}

Error JsonValueReader::fault(std::string message) { return make_error(std::move(message)); }

std::string JsonValueReader::excess_elements_expectation(std::string_view, std::size_t) {
    return "fewer elements in array";
}

Result<const Json*> JsonValueReader::take() {
    if (next_ == nullptr) return fault("no value to read");
    return std::exchange(next_, nullptr);
}

}  // namespace nimbrel::model
