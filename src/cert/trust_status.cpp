#include "cert/trust_status.h"

#include <mutex>
#include <optional>

#include "cert/authority.h"
#include "model/json.h"
#include "platform/files.h"
#include "platform/temp_dir.h"

namespace nimbrel::cert {

namespace {

constexpr std::string_view kStatusKey = "certificateStatus";
constexpr std::string_view kSerialKey = "serialNumber";
constexpr std::size_t kMaxDepth = 128;

/// Reads the record with the strict rules of the file: the SAX interface lets duplicates,
/// wrong types and excessive nesting be refused, which the DOM parser would accept.
class StatusReader : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return scalar(); }
    bool boolean(bool) override { return scalar(); }
    bool number_integer(number_integer_t) override { return scalar(); }
    bool number_unsigned(number_unsigned_t) override { return scalar(); }
    bool number_float(number_float_t, const string_t&) override { return scalar(); }
    bool binary(binary_t&) override { return scalar(); }

    bool string(string_t& value) override {
        if (depth_ == 1) {
            if (top_is_array_) {
                if (elements_ >= 2) return fail("more than two elements");
                (elements_ == 0 ? status_ : serial_) = value;
                ++elements_;
                return true;
            }
            if (pending_ == Pending::Status) status_ = value;
            if (pending_ == Pending::Serial) serial_ = value;
            pending_ = Pending::None;
            return true;
        }
        return depth_ > 1 || fail("not an object or array");
    }

    bool start_object(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(true); }
    bool end_array() override { return close(); }

    bool key(string_t& name) override {
        if (depth_ != 1) return true;
        if (name == kStatusKey) return take_key(Pending::Status, status_);
        if (name == kSerialKey) return take_key(Pending::Serial, serial_);
        pending_ = Pending::None;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& error) override {
        return fail(error.what());
    }

    Result<PersistedCertificateStatus> result() const {
        if (!error_.empty()) return make_error(error_);
        if (top_is_array_ && elements_ != 2) return make_error("expected exactly two elements");
        if (!status_) return make_error("missing field `certificateStatus`");
        if (!serial_) return make_error("missing field `serialNumber`");
        return PersistedCertificateStatus{*status_, *serial_};
    }

private:
    enum class Pending { None, Status, Serial };

    bool fail(std::string text) {
        if (error_.empty()) error_ = std::move(text);
        return false;
    }

    bool scalar() {
        if (depth_ == 0) return fail("not an object or array");
        if (depth_ == 1) {
            if (top_is_array_) return fail("array element is not a string");
            if (pending_ != Pending::None) return fail("field is not a string");
        }
        return true;
    }

    bool take_key(Pending which, const std::optional<std::string>& slot) {
        bool seen = which == Pending::Status ? seen_status_ : seen_serial_;
        if (seen || slot) return fail("duplicate field");
        (which == Pending::Status ? seen_status_ : seen_serial_) = true;
        pending_ = which;
        return true;
    }

    bool open(bool is_array) {
        if (depth_ == 0) {
            top_is_array_ = is_array;
        } else if (depth_ == 1) {
            if (top_is_array_) return fail("array element is not a string");
            if (pending_ != Pending::None) return fail("field is not a string");
        }
        if (++depth_ > kMaxDepth) return fail("recursion limit exceeded");
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) pending_ = Pending::None;
        return true;
    }

    std::size_t depth_ = 0;
    bool top_is_array_ = false;
    std::size_t elements_ = 0;
    Pending pending_ = Pending::None;
    bool seen_status_ = false;
    bool seen_serial_ = false;
    std::optional<std::string> status_;
    std::optional<std::string> serial_;
    std::string error_;
};

}  // namespace

std::string persisted_certificate_status_json(const PersistedCertificateStatus& status) {
    model::Json record = model::Json::object();
    record[std::string(kStatusKey)] = status.certificate_status;
    record[std::string(kSerialKey)] = status.serial_number;
    return model::to_pretty_json(record);
}

Result<PersistedCertificateStatus> parse_persisted_certificate_status(std::string_view text) {
    // Only space, tab, LF and CR may surround the value; the JSON library would also skip a
    // byte-order mark.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") return make_error("expected value");
    StatusReader reader;
    bool parsed = false;
    try {
        parsed = nlohmann::json::sax_parse(text, &reader, nlohmann::json::input_format_t::json, true);
    } catch (const std::exception& error) {
        return make_error(error.what());
    }
    auto result = reader.result();
    if (!result) return result;
    if (!parsed) return make_error("invalid JSON");
    return result;
}

std::string load_certificate_status(const std::filesystem::path& ca_dir) {
    std::lock_guard lock(ca_files_lock());
    // Files in a folder other users can write are not ours to vouch for.
    if (!platform::check_private_dir_if_exists(ca_dir)) return std::string(kStatusMissing);
    const auto cert_path = ca_dir / kCaCertFileName;
    if (!platform::path_exists(cert_path) || !platform::path_exists(ca_dir / kCaKeyFileName)) {
        return std::string(kStatusMissing);
    }
    auto cert_pem = platform::read_text_file(cert_path);
    if (!cert_pem) return std::string(kStatusUntrusted);
    auto serial = certificate_serial(*cert_pem);
    if (!serial) return std::string(kStatusUntrusted);
    const auto status_path = ca_dir / kCaStatusFileName;
    if (!platform::path_exists(status_path)) return std::string(kStatusUntrusted);
    auto text = platform::read_text_file(status_path);
    if (!text) return std::string(kStatusUntrusted);
    auto stored = parse_persisted_certificate_status(*text);
    if (!stored) return std::string(kStatusUntrusted);
    if (stored->certificate_status == kStatusTrusted && stored->serial_number == *serial) {
        return std::string(kStatusTrusted);
    }
    return std::string(kStatusUntrusted);
}

Result<void> save_certificate_status(const std::filesystem::path& ca_dir, std::string_view status,
                                     std::string_view serial) {
    if (auto created = platform::ensure_private_dir(ca_dir); !created) return created;
    const std::string text = persisted_certificate_status_json(
        PersistedCertificateStatus{std::string(status), std::string(serial)});
    return platform::write_file(ca_dir / kCaStatusFileName, text, platform::FileAccess::OwnerOnly);
}

Result<void> persist_trusted_root(const std::filesystem::path& ca_dir) {
    std::lock_guard lock(ca_files_lock());
    if (auto usable = platform::check_private_dir_if_exists(ca_dir); !usable) return usable;
    auto cert_pem = platform::read_text_file(ca_dir / kCaCertFileName);
    if (!cert_pem) return make_error(cert_pem.error());
    auto serial = certificate_serial(*cert_pem);
    if (!serial) return make_error(serial.error());
    return save_certificate_status(ca_dir, kStatusTrusted, *serial);
}

}  // namespace nimbrel::cert
