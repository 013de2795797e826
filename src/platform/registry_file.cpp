// The registry stand-in for machines without a Windows registry: the values of the one key
// this program uses live in a small JSON file, stored exactly as the registry stores them
// (type number and raw bytes), so that the proxy switch, a crash and the restore at the
// next start can be exercised for real. Tests on Windows use it too, each with a file of its
// own instead of the user's one key.
#include <array>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>
#include <vector>

#include "model/json_reader.h"
#include "model/json_text_reader.h"
#include "platform/files.h"
#include "platform/os_error.h"
#include "platform/random.h"
#include "platform/registry.h"
#include "text/ascii.h"

namespace nimbrel::platform {

namespace {

namespace fs = std::filesystem;
using FileJson = nlohmann::ordered_json;

struct NamedValue {
    std::string name;
    RegistryValue value;
};

using ValueList = std::vector<NamedValue>;

// The Windows texts for the codes that the stand-in raises itself, so that messages read as
// they would on the real registry.
std::string win32_message(long code) {
    switch (code) {
        case win32_error::file_not_found:
            return format_os_error("The system cannot find the file specified.", code);
        case win32_error::access_denied:
            return format_os_error("Access is denied.", code);
        case win32_error::bad_database:
            return format_os_error("The configuration registry database is corrupt.", code);
        default:
            return format_os_error("Unknown error", code);
    }
}

std::string to_hex(const std::vector<std::uint8_t>& data) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (std::uint8_t b : data) {
        out += digits[b >> 4];
        out += digits[b & 0x0F];
    }
    return out;
}

bool from_hex(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.size() % 2 != 0) return false;
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    out.clear();
    for (std::size_t i = 0; i < text.size(); i += 2) {
        int high = digit(text[i]);
        int low = digit(text[i + 1]);
        if (high < 0 || low < 0) return false;
        out.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return true;
}

Result<std::string> read_whole_file(const fs::path& file, bool& missing) {
    missing = !path_exists(file);
    if (missing) return std::string();
    return read_file(file);
}

// One value as the file stores it.
struct StoredValue {
    std::string name;
    std::uint32_t type = registry_type::none;
    std::string data;  ///< the bytes as hex digits
};

constexpr std::array<model::JsonField<StoredValue>, 3> stored_value_fields{{
    {"name", true, model::read_json_member<&StoredValue::name>},
    {"type", true, model::read_json_member<&StoredValue::type>},
    {"data", true, model::read_json_member<&StoredValue::data>},
}};

// Objects only: the record reader would also take an array of the field values, which this
// file never holds, so such a file is as damaged as any other.
template <typename Record, std::size_t N>
Result<Record> read_object(model::JsonReader& reader, std::string_view record,
                           const std::array<model::JsonField<Record>, N>& fields) {
    NIMBREL_TRY(const model::JsonKind kind, reader.peek());
    if (kind != model::JsonKind::Object) return reader.unexpected(record);
    return model::read_json_record(reader, record, fields);
}

// The key's name beside the values is for a person reading the file; it is not read back.
struct StoredKey {
    std::vector<StoredValue> values;
};

Status read_stored_values(model::JsonReader& reader, StoredKey& key) {
    auto read_value = [](model::JsonReader& element) {
        return read_object(element, "a registry value", stored_value_fields);
    };
    NIMBREL_TRY(key.values, model::read_json_array<StoredValue>(reader, read_value));
    return {};
}

constexpr std::array<model::JsonField<StoredKey>, 1> stored_key_fields{
    {{"values", true, read_stored_values}}};

Result<StoredKey> parse_stored_key(std::string_view content) {
    model::JsonTextReader reader(content);
    NIMBREL_TRY(StoredKey key, read_object(reader, "a registry key", stored_key_fields));
    NIMBREL_TRY(reader.finish());
    return key;
}

Result<ValueList> load_values(const fs::path& file) {
    bool missing = false;
    NIMBREL_TRY(const std::string content, read_whole_file(file, missing));
    ValueList values;
    if (missing) return values;

    // Whatever is wrong with the file, the registry would call its store corrupt.
    auto stored = parse_stored_key(content);
    if (!stored) return make_error(win32_message(win32_error::bad_database));
    for (auto& entry : stored->values) {
        NamedValue value;
        value.name = std::move(entry.name);
        value.value.type = entry.type;
        if (!from_hex(entry.data, value.value.data))
            return make_error(win32_message(win32_error::bad_database));
        values.push_back(std::move(value));
    }
    return values;
}

// Replaces the file in one step: a crash leaves either the old or the new content.
Status store_values(const fs::path& file, const ValueList& values) {
    FileJson list = FileJson::array();
    for (const auto& entry : values) {
        list.push_back(
            FileJson{{"name", entry.name}, {"type", entry.value.type}, {"data", to_hex(entry.value.data)}});
    }
    FileJson document = {{"key", std::string("HKEY_CURRENT_USER\\") + std::string(internet_settings_sub_key)},
                         {"values", std::move(list)}};
    std::string content = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
    content += '\n';

    std::error_code error;
    if (file.has_parent_path()) {
        fs::create_directories(file.parent_path(), error);
        if (error) return make_error(os_error_message(error));
    }
    fs::path temporary = file;
    temporary += ".tmp-" + uuid_v4();
    Status status = write_file(temporary, content, FileAccess::OwnerOnly, LinkPolicy::Refuse);
    if (status) {
        fs::rename(temporary, file, error);
        if (error) status = make_error(os_error_message(error));
    }
    if (!status) (void)remove_file_if_exists(temporary);
    return status;
}

ValueList::iterator find_value(ValueList& values, std::string_view name) {
    for (auto it = values.begin(); it != values.end(); ++it) {
        // Value names are case-insensitive in the registry.
        if (text::equals_ignoring_ascii_case(it->name, name)) return it;
    }
    return values.end();
}

class FileRegistryKey final : public RegistryKey {
public:
    FileRegistryKey(fs::path file, RegistryAccess access) : file_(std::move(file)), access_(access) {}

    Result<RegistryValue> query_value(std::string_view name) override {
        if (access_ != RegistryAccess::Read) return make_error(win32_message(win32_error::access_denied));
        NIMBREL_TRY(auto values, load_values(file_));
        auto it = find_value(values, name);
        if (it == values.end()) return make_error(win32_message(win32_error::file_not_found));
        return it->value;
    }

    Status set_dword(std::string_view name, std::uint32_t number) override {
        RegistryValue value{
            registry_type::dword,
            {static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
             static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(number >> 24)}};
        return set(name, std::move(value));
    }

    Status set_string(std::string_view name, std::string_view utf8_text) override {
        RegistryValue value{registry_type::sz, {}};
        for (char16_t unit : utf8_to_utf16(utf8_text)) {
            value.data.push_back(static_cast<std::uint8_t>(unit & 0xFF));
            value.data.push_back(static_cast<std::uint8_t>(unit >> 8));
        }
        value.data.push_back(0);
        value.data.push_back(0);
        return set(name, std::move(value));
    }

    Status delete_value(std::string_view name) override {
        if (access_ != RegistryAccess::Write) return make_error(win32_message(win32_error::access_denied));
        NIMBREL_TRY(auto values, load_values(file_));
        auto it = find_value(values, name);
        if (it == values.end()) return make_error(win32_message(win32_error::file_not_found));
        values.erase(it);
        return store_values(file_, values);
    }

private:
    Status set(std::string_view name, RegistryValue value) {
        if (access_ != RegistryAccess::Write) return make_error(win32_message(win32_error::access_denied));
        NIMBREL_TRY(auto values, load_values(file_));
        auto it = find_value(values, name);
        if (it != values.end()) {
            it->value = std::move(value);  // the registry keeps the spelling the value was created with
        } else {
            values.push_back(NamedValue{std::string(name), std::move(value)});
        }
        return store_values(file_, values);
    }

    fs::path file_;
    RegistryAccess access_;
};

class FileRegistry final : public Registry {
public:
    explicit FileRegistry(fs::path file) : file_(std::move(file)) {}

    Result<std::unique_ptr<RegistryKey>> open_internet_settings(RegistryAccess access) override {
        return open_key_in(file_, access);
    }

    static Result<std::unique_ptr<RegistryKey>> open_key_in(const fs::path& file, RegistryAccess access) {
        // The key always exists on Windows; here an unreadable or damaged store is the
        // failure to open it.
        NIMBREL_TRY(load_values(file));
        return std::unique_ptr<RegistryKey>(std::make_unique<FileRegistryKey>(file, access));
    }

private:
    fs::path file_;
};

#ifndef _WIN32
// The process-wide stand-in: looks up its file at every open so that the location can be
// redirected while the process runs.
class EnvironmentFileRegistry final : public Registry {
public:
    Result<std::unique_ptr<RegistryKey>> open_internet_settings(RegistryAccess access) override {
        NIMBREL_TRY(const fs::path file, file_registry_path());
        return FileRegistry::open_key_in(file, access);
    }
};
#endif  // !_WIN32

}  // namespace

#ifndef _WIN32
Result<std::filesystem::path> file_registry_path() {
    const char* overridden = std::getenv(registry_file_variable);
    if (overridden != nullptr && *overridden != '\0') return fs::path(overridden);
    fs::path base;
    const char* config_home = std::getenv("XDG_CONFIG_HOME");
    if (config_home != nullptr && *config_home == '/') {
        base = config_home;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || *home != '/') {
            return make_error(format_os_error("The system cannot find the path specified.", 3));
        }
        base = fs::path(home) / ".config";
    }
    return base / "nimbrel-capture" / "internet-settings.json";
}

Registry& system_registry() {
    static EnvironmentFileRegistry registry;
    return registry;
}
#endif  // !_WIN32

std::unique_ptr<Registry> make_file_registry(std::filesystem::path file) {
    return std::make_unique<FileRegistry>(std::move(file));
}

}  // namespace nimbrel::platform
