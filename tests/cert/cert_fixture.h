#pragma once
// Shared pieces of the certificate tests: a fresh TMPDIR per test and small OpenSSL readers
// that look at certificates independently of the code under test.

#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cert/authority.h"
#include "cert/openssl_ptr.h"
#include "support/scratch.h"

namespace nimbrel::cert::testing {

/// Every test runs with TMPDIR pointing at a folder of its own (mode 0700), removed afterwards.
class TempDirTest : public ::testing::Test {
protected:
    const std::filesystem::path& root() const { return temp_.path(); }
    std::filesystem::path ca_dir() const { return temp_.ca_dir(); }

private:
    nimbrel::testing::ScopedTempDir temp_{"nimbrel-cert-test"};
};

/// A TempDirTest with the root CA created in ca_dir() before each test.
class RootCaTest : public TempDirTest {
protected:
    void SetUp() override {
        auto loaded = load_or_create_root_ca(ca_dir());
        ASSERT_TRUE(loaded) << loaded.error();
        root_ = std::move(*loaded);
    }

    CertificateAuthority root_;
};

inline X509Ptr parse_pem_certificate(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return X509Ptr(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

inline EvpPkeyPtr parse_pem_key(std::string_view pem) {
    BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    return EvpPkeyPtr(PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr));
}

/// Seconds from now to an ASN.1 time (negative in the past).
inline long seconds_from_now(const ASN1_TIME* when) {
    int days = 0;
    int seconds = 0;
    EXPECT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, when), 1);
    return static_cast<long>(days) * 86400 + seconds;
}

/// The NIDs of a certificate's extensions, in order.
inline std::vector<int> extension_nids(const X509* certificate) {
    std::vector<int> nids;
    for (int i = 0; i < X509_get_ext_count(certificate); ++i) {
        nids.push_back(OBJ_obj2nid(X509_EXTENSION_get_object(X509_get_ext(certificate, i))));
    }
    return nids;
}

inline bool extension_critical(const X509* certificate, int nid) {
    int index = X509_get_ext_by_NID(certificate, nid, -1);
    return index >= 0 && X509_EXTENSION_get_critical(X509_get_ext(certificate, index)) == 1;
}

/// The serial expected from a key: SHA-256 of the uncompressed point, 20 bytes, top bit clear.
std::string expected_serial_text(EVP_PKEY* key);

/// The lines of a PEM text split at CR LF; false when a line ends otherwise.
bool split_crlf_lines(const std::string& text, std::vector<std::string>& lines);

/// Checks the CA-file PEM form: BEGIN/END lines with `label`, 64-character base64 lines
/// (the last one shorter or equal), CR LF after every line, nothing before or after.
void expect_crlf_pem(const std::string& text, std::string_view label);

/// A certificate signed by `issuer_key` (self-signed when `issuer` is null) with a fresh
/// P-256 key, for peers the code under test must refuse.
struct TestLeaf {
    std::string cert_pem;
    std::string key_pem;
};
TestLeaf make_test_leaf(const std::string& common_name, const std::vector<std::string>& dns_names,
                        long not_before_offset, long not_after_offset, X509* issuer, EVP_PKEY* issuer_key);

}  // namespace nimbrel::cert::testing
