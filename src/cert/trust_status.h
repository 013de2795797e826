#pragma once
// Whether the root is trusted: ca_status.json and the start-up computation.

#include <filesystem>
#include <string>
#include <string_view>

#include "model/result.h"

namespace nimbrel::cert {

/// The three values of certificateStatus.
inline constexpr std::string_view status_missing = "missing";
inline constexpr std::string_view status_untrusted = "untrusted";
inline constexpr std::string_view status_trusted = "trusted";
/// Error of certificate_serial for a certificate without a serial number.
inline constexpr std::string_view no_serial_text = "CA certificate has no serial number";

/// The content of ca_status.json.
struct PersistedCertificateStatus {
    std::string certificate_status;  ///< JSON key "certificateStatus"
    std::string serial_number;       ///< JSON key "serialNumber"

    bool operator==(const PersistedCertificateStatus&) const = default;
};

/// The file text: "{\n  \"certificateStatus\": ...,\n  \"serialNumber\": ...\n}" (no final LF).
std::string persisted_certificate_status_json(const PersistedCertificateStatus& status);

/// Reads the file text: an object with both keys as strings (each at most once, other keys of
/// any type skipped) or an array of exactly two strings; white space around the value only;
/// nesting at most 128 levels. The error text is never shown to the user.
Result<PersistedCertificateStatus> parse_persisted_certificate_status(std::string_view text);

/// The start-up certificateStatus of the root in `ca_dir`: "missing" when ca_cert.pem or
/// ca_key.pem does not exist (or the folder is not a private folder of the user), "trusted"
/// when ca_status.json says "trusted" with exactly the serial text of ca_cert.pem, else
/// "untrusted". Never fails, never writes; takes ca_files_lock for the whole call.
std::string load_certificate_status(const std::filesystem::path& ca_dir);

/// Writes ca_status.json with `status` and `serial` (the folder is created when missing).
/// The caller holds ca_files_lock. Errors: the I/O error's message, no prefix.
Result<void> save_certificate_status(const std::filesystem::path& ca_dir, std::string_view status,
                                     std::string_view serial);

/// The persistence step of a successful trust installation, under ca_files_lock (taken here):
/// re-reads ca_cert.pem, computes its serial and saves "trusted" with it. Errors: the first
/// failure's text (I/O error, parser error or "CA certificate has no serial number", or the
/// saving error). The caller holds the status lock and adds its own prefix.
Result<void> persist_trusted_root(const std::filesystem::path& ca_dir);

}  // namespace nimbrel::cert
