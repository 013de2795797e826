#pragma once
// The local root certificate authority and the CA folder that holds it.
//
// The root is never kept between uses: every caller (CONNECT handler, certificate download,
// certificate commands) asks `load_or_create_root_ca` again and gets a fresh
// CertificateAuthority built from the files, so a root replaced on disk takes effect at once.

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cert/openssl_ptr.h"
#include "model/guarded.h"
#include "model/result.h"

namespace nimbrel::platform {
class TempDir;
}

namespace nimbrel::cert {

/// Folder and file names inside the user's temporary directory.
inline constexpr std::string_view ca_folder_name = "nimbrel-capture-ca";
inline constexpr std::string_view ca_cert_file_name = "ca_cert.pem";
inline constexpr std::string_view ca_key_file_name = "ca_key.pem";
inline constexpr std::string_view ca_status_file_name = "ca_status.json";
/// The root's only subject attribute (commonName).
inline constexpr std::string_view root_common_name = "Nimbrel Capture Root CA";
/// Validity of a new root: from one day before creation to 3650 days after it.
inline constexpr long root_validity_seconds = 315'360'000;
inline constexpr long backdate_seconds = 86'400;

/// The CA folder: the temporary directory joined with "nimbrel-capture-ca". Creates nothing.
std::filesystem::path ca_folder_path(const platform::TempDir& temp_dir);

/// The one process-wide lock over ca_cert.pem, ca_key.pem and ca_status.json. Every reader
/// and writer of those files holds it for the whole of its file work. Lock order: after any
/// state lock (AppState's `status`), and no other lock is taken while it is held. The
/// functions below that say so take it themselves; do not hold it when calling them.
std::mutex& ca_files_lock();

/// The signing material of a loaded root: the CA key and the CA certificate whose subject
/// becomes the issuer of host certificates.
struct IssuerMaterial {
    EvpPkeyPtr key;
    X509Ptr certificate;
};

/// A slot for the signing material with its own lock; empty only if it was never filled.
using IssuerSlot = Guarded<std::optional<IssuerMaterial>>;

/// One loaded root. Copies share the issuer slot.
struct CertificateAuthority {
    std::string cert_pem;                ///< content of ca_cert.pem as read or as just generated
    std::string key_pem;                 ///< content of ca_key.pem as read or as just generated
    std::shared_ptr<IssuerSlot> issuer;  ///< always filled by root_ca_from_pem
};

/// Loads the root from `ca_dir`, or, when ca_cert.pem or ca_key.pem is missing, creates a new
/// root and writes both files (the folder too, with missing parents). Takes ca_files_lock for
/// the whole call; an existing pair is never replaced because it fails to read or parse.
/// Errors are the underlying messages without a prefix: the I/O error
/// ("Is a directory (os error 21)") or the certificate code's text.
Result<CertificateAuthority> load_or_create_root_ca(const std::filesystem::path& ca_dir);

/// Builds a CertificateAuthority from the two PEM texts (no file is touched). Refuses a key
/// that is not a PKCS#8 "PRIVATE KEY", a certificate that is not a CA, and a key that does
/// not belong to the certificate.
Result<CertificateAuthority> root_ca_from_pem(std::string cert_pem, std::string key_pem);

/// The signing material of the two PEM texts, refused as root_ca_from_pem refuses them.
Result<IssuerMaterial> issuer_material_from_pem(std::string_view cert_pem, std::string_view key_pem);

/// Parses the first certificate of a PEM text (label CERTIFICATE) and checks that it is a CA
/// certificate; the parse used for the root and for its serial text.
Result<X509Ptr> parse_ca_certificate_pem(std::string_view cert_pem);

/// Removes ca_cert.pem, ca_key.pem and ca_status.json from `ca_dir`, in this order, under
/// ca_files_lock (taken here). A missing file is no failure; a directory of that name is never
/// removed. The first other failure stops at once: "Failed to remove {path}: {io error}".
Result<void> remove_ca_files(const std::filesystem::path& ca_dir);

/// The serial text of a certificate: its serial number as unsigned big-endian bytes without
/// leading zero bytes (zero is the single byte 00), each byte as two lower-case hex digits,
/// joined by ":" (for example "0a:00:ff").
std::string serial_text(const X509& certificate);

/// The serial text of the CA certificate in `cert_pem`. Errors: the parser's message, or
/// "CA certificate has no serial number".
Result<std::string> certificate_serial(std::string_view cert_pem);

/// Outcome of reading a PEM text section by section for its first CERTIFICATE.
struct PemCertificateSearch {
    bool found = false;              ///< a CERTIFICATE section was found
    std::vector<unsigned char> der;  ///< its DER bytes when found
};

/// Reads `pem` section by section (RFC 7468), skipping sections with another label, and gives
/// the DER bytes of the first CERTIFICATE section (the root download serves these). A
/// malformed section (END line missing, bad base64) gives the reader's error text.
Result<PemCertificateSearch> first_certificate_der(std::string_view pem);

/// PEM text as the CA files hold it: lines of 64 base64 characters, every line (the END line
/// included) ending in CR LF, nothing before or after the block.
std::string pem_encode(std::string_view label, const unsigned char* der, std::size_t der_len);

/// The serial derived from a public key: the first 20 bytes of the SHA-256 digest of its
/// uncompressed point, most significant bit cleared, as a positive INTEGER.
Result<void> set_serial_from_key(X509& certificate, EVP_PKEY& key);

/// Adds the extension `nid` made from `value` (the extension's own OpenSSL type).
Result<void> add_extension(X509& certificate, int nid, bool critical, void* value);

/// "{context}: " followed by the reason of this thread's last OpenSSL failure (see
/// take_openssl_error), "unknown error" when there is none.
Error openssl_error(std::string_view context);

/// Sets the certificate's subject public key from `key` (the fast encoding route for EC keys).
Result<void> set_public_key(X509& certificate, EVP_PKEY& key);

/// Generates a fresh ECDSA P-256 key from the system random source.
Result<EvpPkeyPtr> generate_p256_key();

/// The certificate and the PKCS#8 private key as CA-file PEM texts.
Result<std::string> certificate_to_pem(const X509& certificate);
Result<std::string> private_key_to_pem(const EVP_PKEY& key);

}  // namespace nimbrel::cert
