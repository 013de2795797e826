#include "cert/authority.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/sha.h>

#include <array>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/temp_dir.h"

namespace nimbrel::cert {

namespace {

constexpr std::string_view certificate_label = "CERTIFICATE";
constexpr std::string_view private_key_label = "PRIVATE KEY";

struct OpensslFree {
    void operator()(void* p) const { OPENSSL_free(p); }
};
using OpensslBytes = std::unique_ptr<unsigned char, OpensslFree>;
using OpensslChars = std::unique_ptr<char, OpensslFree>;

BioPtr memory_bio(std::string_view text) {
    return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

/// One PEM section as read by OpenSSL's reader.
struct PemSection {
    std::string label;
    std::vector<unsigned char> der;
};

enum class PemRead { Section, End, Malformed };

/// Reads the next section; End when only text without a BEGIN line is left.
PemRead read_pem_section(BIO* bio, PemSection& section, std::string& error) {
    ERR_clear_error();
    char* name = nullptr;
    char* header = nullptr;
    unsigned char* data = nullptr;
    long length = 0;
    if (PEM_read_bio(bio, &name, &header, &data, &length) != 1) {
        unsigned long code = ERR_peek_last_error();
        if (ERR_GET_LIB(code) == ERR_LIB_PEM && ERR_GET_REASON(code) == PEM_R_NO_START_LINE) {
            ERR_clear_error();
            return PemRead::End;
        }
        error = take_openssl_error("malformed PEM section");
        return PemRead::Malformed;
    }
    OpensslChars name_owner(name), header_owner(header);
    OpensslBytes data_owner(data);
    section.label = name;
    section.der.assign(data, data + length);
    return PemRead::Section;
}

Result<X509Ptr> self_sign(X509Ptr certificate, EVP_PKEY& key) {
    if (X509_sign(certificate.get(), &key, EVP_sha256()) <= 0)
        return openssl_error("failed to sign certificate");
    return certificate;
}

Result<X509Ptr> build_root_certificate(EVP_PKEY& key) {
    X509Ptr certificate(X509_new());
    if (!certificate || X509_set_version(certificate.get(), X509_VERSION_3) != 1) {
        return openssl_error("failed to create certificate");
    }
    NIMBREL_TRY(set_serial_from_key(*certificate, key));

    X509_NAME* subject = X509_get_subject_name(certificate.get());
    if (X509_NAME_add_entry_by_NID(subject, NID_commonName, V_ASN1_UTF8STRING,
                                   reinterpret_cast<const unsigned char*>(root_common_name.data()),
                                   static_cast<int>(root_common_name.size()), -1, 0) != 1 ||
        X509_set_issuer_name(certificate.get(), subject) != 1) {
        return openssl_error("failed to set certificate name");
    }
    // Two readings of the clock, as the validity is defined: back-dated start, then the end.
    if (!X509_gmtime_adj(X509_getm_notBefore(certificate.get()), -backdate_seconds) ||
        !X509_gmtime_adj(X509_getm_notAfter(certificate.get()), root_validity_seconds)) {
        return openssl_error("failed to set certificate validity");
    }
    NIMBREL_TRY(set_public_key(*certificate, key));

    std::unique_ptr<ASN1_BIT_STRING, decltype(&ASN1_BIT_STRING_free)> usage(ASN1_BIT_STRING_new(),
                                                                            ASN1_BIT_STRING_free);
    if (!usage || ASN1_BIT_STRING_set_bit(usage.get(), 5, 1) != 1 ||  // keyCertSign
        ASN1_BIT_STRING_set_bit(usage.get(), 6, 1) != 1) {            // cRLSign
        return openssl_error("failed to build key usage");
    }
    NIMBREL_TRY(add_extension(*certificate, NID_key_usage, true, usage.get()));

    // Key identifier: SHA-1 of the subjectPublicKey bits (RFC 5280, 4.2.1.2, method 1).
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    if (X509_pubkey_digest(certificate.get(), EVP_sha1(), digest, &digest_length) != 1) {
        return openssl_error("failed to derive key identifier");
    }
    std::unique_ptr<ASN1_OCTET_STRING, decltype(&ASN1_OCTET_STRING_free)> key_id(ASN1_OCTET_STRING_new(),
                                                                                 ASN1_OCTET_STRING_free);
    if (!key_id || ASN1_OCTET_STRING_set(key_id.get(), digest, static_cast<int>(digest_length)) != 1) {
        return openssl_error("failed to derive key identifier");
    }
    NIMBREL_TRY(add_extension(*certificate, NID_subject_key_identifier, false, key_id.get()));

    std::unique_ptr<BASIC_CONSTRAINTS, decltype(&BASIC_CONSTRAINTS_free)> constraints(BASIC_CONSTRAINTS_new(),
                                                                                      BASIC_CONSTRAINTS_free);
    if (!constraints) return openssl_error("failed to build basic constraints");
    constraints->ca = 0xFF;  // DER TRUE; no pathLenConstraint
    NIMBREL_TRY(add_extension(*certificate, NID_basic_constraints, true, constraints.get()));
    return self_sign(std::move(certificate), key);
}

Result<EvpPkeyPtr> parse_private_key_pem(std::string_view key_pem) {
    auto bio = memory_bio(key_pem);
    if (!bio) return openssl_error("failed to read CA key");
    PemSection section;
    std::string error;
    for (;;) {
        switch (read_pem_section(bio.get(), section, error)) {
            case PemRead::End:
                return make_error("failed to read CA key: no PRIVATE KEY section found");
            case PemRead::Malformed:
                return make_error("failed to read CA key: " + error);
            case PemRead::Section:
                break;
        }
        if (section.label == private_key_label) break;
    }
    const unsigned char* cursor = section.der.data();
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        d2i_PKCS8_PRIV_KEY_INFO(nullptr, &cursor, static_cast<long>(section.der.size())),
        PKCS8_PRIV_KEY_INFO_free);
    if (!info) return openssl_error("failed to parse CA key");
    EvpPkeyPtr key(EVP_PKCS82PKEY(info.get()));
    if (!key) return openssl_error("failed to parse CA key");
    if (!EVP_PKEY_is_a(key.get(), "EC") && !EVP_PKEY_is_a(key.get(), "RSA")) {
        return make_error("failed to parse CA key: unsupported key type");
    }
    return key;
}

/// The last root parsed from the CA files, reused while the files hold exactly the same texts:
/// the files are still read on every call, so a root replaced on disk takes effect at once,
/// but OpenSSL 3.0's key decoding (close to a millisecond) is paid once per root, not per
/// CONNECT. Guarded by ca_files_lock.
struct ParsedRoot {
    std::string cert_pem;
    std::string key_pem;
    IssuerMaterial material;
};
ParsedRoot* last_parsed_root = nullptr;

X509Ptr share(X509* certificate) {
    X509_up_ref(certificate);
    return X509Ptr(certificate);
}

EvpPkeyPtr share(EVP_PKEY* key) {
    EVP_PKEY_up_ref(key);
    return EvpPkeyPtr(key);
}

/// The same key and certificate, one more reference each: parsed objects are only read.
IssuerMaterial share(const IssuerMaterial& material) {
    return IssuerMaterial{share(material.key.get()), share(material.certificate.get())};
}

/// A CertificateAuthority with an issuer slot of its own.
CertificateAuthority authority_from(std::string cert_pem, std::string key_pem, IssuerMaterial material) {
    return CertificateAuthority{std::move(cert_pem), std::move(key_pem),
                                std::make_shared<IssuerSlot>(std::move(material))};
}

void remember_root(const std::string& cert_pem, const std::string& key_pem, const IssuerMaterial& material) {
    if (last_parsed_root == nullptr) last_parsed_root = new ParsedRoot;
    last_parsed_root->cert_pem = cert_pem;
    last_parsed_root->key_pem = key_pem;
    last_parsed_root->material = share(material);
}

// OpenSSL 3.0 sets a certificate's public key and writes a PKCS#8 key through its provider
// encoder and decoder framework, about 0.3 ms per host certificate, more than the key
// generation and the signature together. A legacy EC_KEY copy of the same key takes the old,
// direct encoding routines; signing still uses the provider key. The legacy calls are
// deprecated in 3.0 but present throughout 3.x; where the copy cannot be made, the provider
// path is taken.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
EvpPkeyPtr legacy_ec_copy(EVP_PKEY& key) {
    if (!EVP_PKEY_is_a(&key, "EC")) return nullptr;
    EC_KEY* ec = EVP_PKEY_get1_EC_KEY(&key);
    if (ec == nullptr) {
        ERR_clear_error();
        return nullptr;
    }
    EvpPkeyPtr copy(EVP_PKEY_new());
    if (!copy || EVP_PKEY_assign_EC_KEY(copy.get(), ec) != 1) {
        EC_KEY_free(ec);
        ERR_clear_error();
        return nullptr;
    }
    return copy;
}
#pragma GCC diagnostic pop

}  // namespace

Result<void> set_public_key(X509& certificate, EVP_PKEY& key) {
    EvpPkeyPtr legacy = legacy_ec_copy(key);
    if (X509_set_pubkey(&certificate, legacy ? legacy.get() : &key) != 1) {
        return openssl_error("failed to set certificate key");
    }
    return {};
}

Error openssl_error(std::string_view context) {
    return make_error(std::string(context) + ": " + take_openssl_error("unknown error"));
}

Result<void> add_extension(X509& certificate, int nid, bool critical, void* value) {
    std::unique_ptr<X509_EXTENSION, OpensslDeleter> extension(X509V3_EXT_i2d(nid, critical ? 1 : 0, value));
    if (!extension || X509_add_ext(&certificate, extension.get(), -1) != 1) {
        return openssl_error("failed to add certificate extension");
    }
    return {};
}

std::string take_openssl_error(std::string fallback) {
    unsigned long code = ERR_peek_last_error();
    std::string text;
    if (code != 0) {
        const char* reason = ERR_reason_error_string(code);
        if (reason != nullptr) {
            text = reason;
        } else {
            char buffer[256];
            ERR_error_string_n(code, buffer, sizeof buffer);
            text = buffer;
        }
    }
    ERR_clear_error();
    return text.empty() ? std::move(fallback) : text;
}

std::filesystem::path ca_folder_path(const platform::TempDir& temp_dir) {
    return temp_dir.folder_path(ca_folder_name);
}

std::mutex& ca_files_lock() {
    // Never destroyed: callers on other threads may still take it while the process exits.
    static std::mutex* lock = new std::mutex;
    return *lock;
}

std::string pem_encode(std::string_view label, const unsigned char* der, std::size_t der_len) {
    std::string text;
    text.reserve(der_len * 4 / 3 + der_len / 24 + 64);
    text += "-----BEGIN ";
    text += label;
    text += "-----\r\n";
    // 48 input bytes make exactly one 64-character base64 line.
    unsigned char line[65];
    for (std::size_t offset = 0; offset < der_len; offset += 48) {
        std::size_t chunk = std::min<std::size_t>(48, der_len - offset);
        int written = EVP_EncodeBlock(line, der + offset, static_cast<int>(chunk));
        text.append(reinterpret_cast<const char*>(line), static_cast<std::size_t>(written));
        text += "\r\n";
    }
    text += "-----END ";
    text += label;
    text += "-----\r\n";
    return text;
}

namespace {

// P-256 key-generation contexts, set up once and reused: OpenSSL 3.0 looks the algorithm up
// through its provider tables on every new context, which costs as much as the key itself. A
// context serves one thread at a time. (Not kept per thread: a thread_local with a destructor
// crashes at thread exit in MinGW-w64 builds.)
class KeyGenerators {
public:
    // Never destroyed, like OpenSSL's own tables: keys may still be made while the process ends.
    static KeyGenerators& shared() {
        static KeyGenerators* generators = new KeyGenerators();
        return *generators;
    }

    // A context ready to generate, or null when none can be set up.
    EVP_PKEY_CTX* take() {
        {
            std::lock_guard lock(mutex_);
            if (!idle_.empty()) {
                EVP_PKEY_CTX* context = idle_.back();
                idle_.pop_back();
                return context;
            }
        }
        EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
        if (!context || EVP_PKEY_keygen_init(context) != 1 ||
            EVP_PKEY_CTX_set_group_name(context, "P-256") != 1) {
            EVP_PKEY_CTX_free(context);
            ERR_clear_error();
            return nullptr;
        }
        return context;
    }

    void give_back(EVP_PKEY_CTX* context) {
        std::lock_guard lock(mutex_);
        idle_.push_back(context);
    }

private:
    std::mutex mutex_;
    std::vector<EVP_PKEY_CTX*> idle_;
};

}  // namespace

Result<EvpPkeyPtr> generate_p256_key() {
    EVP_PKEY* generated = nullptr;
    if (EVP_PKEY_CTX* context = KeyGenerators::shared().take()) {
        if (EVP_PKEY_generate(context, &generated) != 1) generated = nullptr;
        KeyGenerators::shared().give_back(context);
    } else {
        generated = EVP_EC_gen("P-256");
    }
    EvpPkeyPtr key(generated);
    if (!key) return openssl_error("failed to generate key");
    return key;
}

Result<void> set_serial_from_key(X509& certificate, EVP_PKEY& key) {
    unsigned char point[133];
    std::size_t point_length = 0;
    if (EVP_PKEY_get_octet_string_param(&key, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                        &point_length) != 1) {
        return openssl_error("failed to read public key");
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(point, point_length, digest);
    digest[0] &= 0x7F;
    std::unique_ptr<BIGNUM, OpensslDeleter> number(BN_bin2bn(digest, 20, nullptr));
    if (!number) return openssl_error("failed to build serial number");
    std::unique_ptr<ASN1_INTEGER, OpensslDeleter> serial(BN_to_ASN1_INTEGER(number.get(), nullptr));
    if (!serial || X509_set_serialNumber(&certificate, serial.get()) != 1) {
        return openssl_error("failed to set serial number");
    }
    return {};
}

Result<std::string> certificate_to_pem(const X509& certificate) {
    unsigned char* der = nullptr;
    int length = i2d_X509(&certificate, &der);
    if (length <= 0) return openssl_error("failed to encode certificate");
    OpensslBytes owner(der);
    return pem_encode(certificate_label, der, static_cast<std::size_t>(length));
}

Result<std::string> private_key_to_pem(const EVP_PKEY& key) {
    EvpPkeyPtr legacy = legacy_ec_copy(const_cast<EVP_PKEY&>(key));
    std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
        EVP_PKEY2PKCS8(legacy ? legacy.get() : &key), PKCS8_PRIV_KEY_INFO_free);
    if (!info) return openssl_error("failed to encode private key");
    unsigned char* der = nullptr;
    int length = i2d_PKCS8_PRIV_KEY_INFO(info.get(), &der);
    if (length <= 0) return openssl_error("failed to encode private key");
    std::string text = pem_encode(private_key_label, der, static_cast<std::size_t>(length));
    OPENSSL_clear_free(der, static_cast<std::size_t>(length));
    return text;
}

Result<X509Ptr> parse_ca_certificate_pem(std::string_view cert_pem) {
    auto bio = memory_bio(cert_pem);
    if (!bio) return openssl_error("failed to read CA certificate");
    ERR_clear_error();
    X509Ptr certificate(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!certificate) return openssl_error("failed to parse CA certificate");
    uint32_t flags = X509_get_extension_flags(certificate.get());
    if ((flags & EXFLAG_INVALID) != 0)
        return make_error("failed to parse CA certificate: invalid extensions");
    if ((flags & EXFLAG_CA) == 0) return make_error("failed to parse CA certificate: not a CA certificate");
    return certificate;
}

Result<IssuerMaterial> issuer_material_from_pem(std::string_view cert_pem, std::string_view key_pem) {
    NIMBREL_TRY(auto key, parse_private_key_pem(key_pem));
    NIMBREL_TRY(auto certificate, parse_ca_certificate_pem(cert_pem));
    // A key that does not belong to the certificate would sign host certificates that no
    // client holding this root can verify: refuse the pair instead of failing every handshake.
    ERR_clear_error();
    if (X509_check_private_key(certificate.get(), key.get()) != 1) {
        ERR_clear_error();
        return make_error("CA private key does not match the CA certificate");
    }
    return IssuerMaterial{std::move(key), std::move(certificate)};
}

Result<CertificateAuthority> root_ca_from_pem(std::string cert_pem, std::string key_pem) {
    NIMBREL_TRY(auto material, issuer_material_from_pem(cert_pem, key_pem));
    return authority_from(std::move(cert_pem), std::move(key_pem), std::move(material));
}

Result<CertificateAuthority> load_or_create_root_ca(const std::filesystem::path& ca_dir) {
    std::lock_guard lock(ca_files_lock());
    const auto cert_path = ca_dir / ca_cert_file_name;
    const auto key_path = ca_dir / ca_key_file_name;

    // A folder that someone else can write into may hold a planted key; never use it.
    NIMBREL_TRY(platform::check_private_dir_if_exists(ca_dir));

    if (platform::path_exists(cert_path) && platform::path_exists(key_path)) {
        NIMBREL_TRY(auto cert_pem, platform::read_text_file(cert_path));
        NIMBREL_TRY(auto key_pem, platform::read_text_file(key_path));
        if (last_parsed_root != nullptr && last_parsed_root->cert_pem == cert_pem &&
            last_parsed_root->key_pem == key_pem) {
            return authority_from(std::move(cert_pem), std::move(key_pem), share(last_parsed_root->material));
        }
        NIMBREL_TRY(auto material, issuer_material_from_pem(cert_pem, key_pem));
        remember_root(cert_pem, key_pem, material);
        return authority_from(std::move(cert_pem), std::move(key_pem), std::move(material));
    }

    NIMBREL_TRY(auto key, generate_p256_key());
    NIMBREL_TRY(auto certificate, build_root_certificate(*key));
    NIMBREL_TRY(auto cert_pem, certificate_to_pem(*certificate));
    NIMBREL_TRY(auto key_pem, private_key_to_pem(*key));
    NIMBREL_TRY(auto material, issuer_material_from_pem(cert_pem, key_pem));

    NIMBREL_TRY(platform::ensure_private_dir(ca_dir));
    NIMBREL_TRY(platform::write_file(cert_path, cert_pem, platform::FileAccess::OwnerOnly));
    NIMBREL_TRY(platform::write_file(key_path, key_pem, platform::FileAccess::OwnerOnly));
    remember_root(cert_pem, key_pem, material);
    return authority_from(std::move(cert_pem), std::move(key_pem), std::move(material));
}

Result<void> remove_ca_files(const std::filesystem::path& ca_dir) {
    std::lock_guard lock(ca_files_lock());
    for (std::string_view name : {ca_cert_file_name, ca_key_file_name, ca_status_file_name}) {
        const auto path = ca_dir / name;
        NIMBREL_TRY(with_context("Failed to remove " + platform::path_to_utf8(path) + ": ",
                                 platform::remove_file_if_exists(path)));
    }
    return {};
}

std::string serial_text(const X509& certificate) {
    const ASN1_INTEGER* serial = X509_get0_serialNumber(&certificate);
    std::vector<unsigned char> bytes;
    if (serial != nullptr) {
        std::unique_ptr<BIGNUM, OpensslDeleter> number(ASN1_INTEGER_to_BN(serial, nullptr));
        if (number) {
            bytes.resize(static_cast<std::size_t>(BN_num_bytes(number.get())));
            BN_bn2bin(number.get(), bytes.data());
        }
    }
    if (bytes.empty()) bytes.push_back(0);
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 3);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i != 0) text += ':';
        text += hex[bytes[i] >> 4];
        text += hex[bytes[i] & 0x0F];
    }
    return text;
}

Result<std::string> certificate_serial(std::string_view cert_pem) {
    NIMBREL_TRY(auto certificate, parse_ca_certificate_pem(cert_pem));
    const ASN1_INTEGER* serial = X509_get0_serialNumber(certificate.get());
    if (serial == nullptr || ASN1_STRING_length(serial) <= 0)
        return make_error("CA certificate has no serial number");
    return serial_text(*certificate);
}

Result<PemCertificateSearch> first_certificate_der(std::string_view pem) {
    auto bio = memory_bio(pem);
    if (!bio) return openssl_error("failed to read PEM");
    PemSection section;
    std::string error;
    for (;;) {
        switch (read_pem_section(bio.get(), section, error)) {
            case PemRead::End:
                return PemCertificateSearch{};
            case PemRead::Malformed:
                return make_error(error);
            case PemRead::Section:
                if (section.label == certificate_label)
                    return PemCertificateSearch{true, std::move(section.der)};
                break;
        }
    }
}

}  // namespace nimbrel::cert
