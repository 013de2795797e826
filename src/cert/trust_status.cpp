#include "cert/trust_status.h"

#include <array>
#include <mutex>

#include "cert/authority.h"
#include "model/json.h"
#include "model/json_reader.h"
#include "model/json_text_reader.h"
#include "platform/files.h"
#include "platform/temp_dir.h"

namespace nimbrel::cert {

namespace {

constexpr std::string_view status_key = "certificateStatus";
constexpr std::string_view serial_key = "serialNumber";
using Persisted = PersistedCertificateStatus;
constexpr std::array<model::JsonField<Persisted>, 2> status_fields{{
    {status_key, true, model::read_json_member<&Persisted::certificate_status>},
    {serial_key, true, model::read_json_member<&Persisted::serial_number>},
}};

}  // namespace

std::string persisted_certificate_status_json(const PersistedCertificateStatus& status) {
    model::Json record = model::Json::object();
    record[std::string(status_key)] = status.certificate_status;
    record[std::string(serial_key)] = status.serial_number;
    return model::to_pretty_json(record);
}

Result<PersistedCertificateStatus> parse_persisted_certificate_status(std::string_view text) {
    // Strict where the general parser is lenient: no byte-order mark, no field twice, no
    // nesting deeper than 128.
    return model::read_json_text_record(text, "struct PersistedCertificateStatus", status_fields);
}

std::string load_certificate_status(const std::filesystem::path& ca_dir) {
    std::lock_guard lock(ca_files_lock());
    // Files in a folder other users can write are not ours to vouch for.
    if (!platform::check_private_dir_if_exists(ca_dir)) return std::string(status_missing);
    const auto cert_path = ca_dir / ca_cert_file_name;
    if (!platform::path_exists(cert_path) || !platform::path_exists(ca_dir / ca_key_file_name)) {
        return std::string(status_missing);
    }
    auto cert_pem = platform::read_text_file(cert_path);
    if (!cert_pem) return std::string(status_untrusted);
    auto serial = certificate_serial(*cert_pem);
    if (!serial) return std::string(status_untrusted);
    const auto status_path = ca_dir / ca_status_file_name;
    if (!platform::path_exists(status_path)) return std::string(status_untrusted);
    auto text = platform::read_text_file(status_path);
    if (!text) return std::string(status_untrusted);
    auto stored = parse_persisted_certificate_status(*text);
    if (!stored) return std::string(status_untrusted);
    if (stored->certificate_status == status_trusted && stored->serial_number == *serial) {
        return std::string(status_trusted);
    }
    return std::string(status_untrusted);
}

Result<void> save_certificate_status(const std::filesystem::path& ca_dir, std::string_view status,
                                     std::string_view serial) {
    if (auto created = platform::ensure_private_dir(ca_dir); !created) return created;
    const std::string text = persisted_certificate_status_json(
        PersistedCertificateStatus{std::string(status), std::string(serial)});
    return platform::write_file(ca_dir / ca_status_file_name, text, platform::FileAccess::OwnerOnly);
}

Result<void> persist_trusted_root(const std::filesystem::path& ca_dir) {
    std::lock_guard lock(ca_files_lock());
    NIMBREL_TRY(platform::check_private_dir_if_exists(ca_dir));
    NIMBREL_TRY(auto cert_pem, platform::read_text_file(ca_dir / ca_cert_file_name));
    NIMBREL_TRY(auto serial, certificate_serial(cert_pem));
    return save_certificate_status(ca_dir, status_trusted, serial);
}

}  // namespace nimbrel::cert
