#include "cert/authority.h"

#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/evp.h>

#include <chrono>
#include <fstream>
#include <set>
#include <thread>

#include "cert/host_certs.h"
#include "cert_fixture.h"
#include "platform/files.h"
#include "platform/path_text.h"
#include "platform/temp_dir.h"
#include "support/file_access.h"

namespace nimbrel::cert {
namespace {

using testing::TempDirTest;
namespace fs = std::filesystem;

std::string read_all(const fs::path& path) {
    auto text = platform::read_file(path);
    return text ? *text : std::string("<unreadable: " + text.error() + ">");
}

void write_all(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// The key file is its owner's alone: mode 0600 exactly on POSIX; on Windows an access list for
// the current user alone (Wine keeps a file's list only as mode bits: not checked there).
void expect_private_key_file(const fs::path& path) {
#ifdef _WIN32
    if (platform::testing::file_access_lists_are_approximated()) return;
    EXPECT_TRUE(platform::testing::private_to_current_user(path));
#else
    EXPECT_EQ(platform::testing::mode_of(path), 0600u);
#endif
}

using AuthorityTest = TempDirTest;

TEST_F(AuthorityTest, FolderPathIsUnderTheTemporaryDirectory) {
    auto temp_dir = platform::make_temp_dir_at(root());
    EXPECT_EQ(ca_folder_path(*temp_dir), root() / "nimbrel-capture-ca");
    EXPECT_FALSE(fs::exists(ca_folder_path(*temp_dir))) << "building the path creates nothing";
}

TEST_F(AuthorityTest, NewRootHasTheDefinedContents) {
    const auto before = std::chrono::system_clock::now();
    auto authority = load_or_create_root_ca(ca_dir());
    const auto after = std::chrono::system_clock::now();
    ASSERT_TRUE(authority) << authority.error();
    auto certificate = testing::parse_pem_certificate(authority->cert_pem);
    ASSERT_TRUE(certificate);
    X509* cert = certificate.get();

    EXPECT_EQ(X509_get_version(cert), X509_VERSION_3);
    // Subject and issuer: exactly one commonName, as UTF8String.
    for (const X509_NAME* name : {X509_get_subject_name(cert), X509_get_issuer_name(cert)}) {
        ASSERT_EQ(X509_NAME_entry_count(name), 1);
        const X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, 0);
        EXPECT_EQ(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)), NID_commonName);
        const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
        EXPECT_EQ(ASN1_STRING_type(value), V_ASN1_UTF8STRING);
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                              ASN1_STRING_length(value)),
                  "Nimbrel Capture Root CA");
    }
    EXPECT_EQ(X509_get_signature_nid(cert), NID_ecdsa_with_SHA256);

    // Key: P-256, and the certificate verifies with it (self-signed).
    EVP_PKEY* public_key = X509_get0_pubkey(cert);
    ASSERT_TRUE(EVP_PKEY_is_a(public_key, "EC"));
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(public_key, group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    EXPECT_EQ(X509_verify(cert, public_key), 1);

    // Serial: derived from the public key, positive, at most 20 bytes.
    const ASN1_INTEGER* serial = X509_get0_serialNumber(cert);
    EXPECT_EQ(ASN1_STRING_type(serial), V_ASN1_INTEGER);
    EXPECT_LE(ASN1_STRING_length(serial), 20);
    EXPECT_EQ(serial_text(*cert), testing::expected_serial_text(public_key));

    // Validity: one day back, 3650 days ahead, to within the time the creation took.
    const long taken =
        static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(after - before).count() + 2);
    EXPECT_NEAR(testing::seconds_from_now(X509_get0_notBefore(cert)), -86400, taken);
    EXPECT_NEAR(testing::seconds_from_now(X509_get0_notAfter(cert)), 315360000, taken);

    // Extensions, in order: keyUsage, subjectKeyIdentifier, basicConstraints.
    EXPECT_EQ(testing::extension_nids(cert),
              (std::vector<int>{NID_key_usage, NID_subject_key_identifier, NID_basic_constraints}));
    EXPECT_TRUE(testing::extension_critical(cert, NID_key_usage));
    EXPECT_FALSE(testing::extension_critical(cert, NID_subject_key_identifier));
    EXPECT_TRUE(testing::extension_critical(cert, NID_basic_constraints));
    EXPECT_EQ(X509_get_key_usage(cert), static_cast<uint32_t>(KU_KEY_CERT_SIGN | KU_CRL_SIGN));
    std::unique_ptr<BASIC_CONSTRAINTS, decltype(&BASIC_CONSTRAINTS_free)> constraints(
        static_cast<BASIC_CONSTRAINTS*>(X509_get_ext_d2i(cert, NID_basic_constraints, nullptr, nullptr)),
        BASIC_CONSTRAINTS_free);
    ASSERT_TRUE(constraints);
    EXPECT_NE(constraints->ca, 0);
    EXPECT_EQ(constraints->pathlen, nullptr);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_length = 0;
    ASSERT_EQ(X509_pubkey_digest(cert, EVP_sha1(), digest, &digest_length), 1);
    const ASN1_OCTET_STRING* key_id = X509_get0_subject_key_id(cert);
    ASSERT_NE(key_id, nullptr);
    EXPECT_EQ(
        std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(key_id)), ASN1_STRING_length(key_id)),
        std::string(reinterpret_cast<const char*>(digest), digest_length));
    EXPECT_EQ(X509_get0_authority_key_id(cert), nullptr);
}

TEST_F(AuthorityTest, FilesHoldExactlyTheCrLfPemTexts) {
    auto authority = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(authority) << authority.error();
    const std::string cert_file = read_all(ca_dir() / "ca_cert.pem");
    const std::string key_file = read_all(ca_dir() / "ca_key.pem");
    EXPECT_EQ(cert_file, authority->cert_pem);
    EXPECT_EQ(key_file, authority->key_pem);
    testing::expect_crlf_pem(cert_file, "CERTIFICATE");
    testing::expect_crlf_pem(key_file, "PRIVATE KEY");

    // The key is PKCS#8 of a P-256 key matching the certificate.
    auto key = testing::parse_pem_key(key_file);
    ASSERT_TRUE(key);
    char group[64] = {};
    ASSERT_EQ(EVP_PKEY_get_group_name(key.get(), group, sizeof group, nullptr), 1);
    EXPECT_STREQ(group, "prime256v1");
    auto certificate = testing::parse_pem_certificate(cert_file);
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);

    expect_private_key_file(ca_dir() / "ca_key.pem");
    EXPECT_TRUE(platform::testing::private_to_current_user(ca_dir()));
}

TEST_F(AuthorityTest, SecondCallLoadsTheSamePair) {
    auto first = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(first) << first.error();
    auto second = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(first->cert_pem, second->cert_pem);
    EXPECT_EQ(first->key_pem, second->key_pem);
    EXPECT_EQ(certificate_serial(first->cert_pem).value(), certificate_serial(second->cert_pem).value());
    ASSERT_TRUE(second->issuer);
    auto material = second->issuer->lock();
    ASSERT_TRUE(material && material.value()->has_value());
}

TEST_F(AuthorityTest, RootReplacedOnDiskTakesEffectAtOnce) {
    auto first = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(first);
    auto other = load_or_create_root_ca(root() / "other-ca");
    ASSERT_TRUE(other);
    write_all(ca_dir() / "ca_cert.pem", other->cert_pem);
    write_all(ca_dir() / "ca_key.pem", other->key_pem);
    auto replaced = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(replaced) << replaced.error();
    EXPECT_EQ(replaced->cert_pem, other->cert_pem);
    HostCertCache cache;
    auto leaf = issue_host_certificate(*replaced, cache, "replaced.test");
    ASSERT_TRUE(leaf);
    auto leaf_certificate = testing::parse_pem_certificate(leaf->cert_pem);
    auto other_root = testing::parse_pem_certificate(other->cert_pem);
    EXPECT_EQ(X509_verify(leaf_certificate.get(), X509_get0_pubkey(other_root.get())), 1);

    // Each load hands out its own issuer slot.
    auto again = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(again);
    EXPECT_NE(again->issuer, replaced->issuer);
}

TEST_F(AuthorityTest, MissingFolderIsCreatedAgain) {
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    fs::remove_all(ca_dir());
    auto again = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(again) << again.error();
    EXPECT_TRUE(fs::exists(ca_dir() / "ca_cert.pem"));
    EXPECT_TRUE(fs::exists(ca_dir() / "ca_key.pem"));
}

TEST_F(AuthorityTest, OneFileMissingCreatesANewPairOverwritingTheOther) {
    for (std::string_view survivor : {"ca_cert.pem", "ca_key.pem"}) {
        SCOPED_TRACE(survivor);
        fs::remove_all(ca_dir());
        auto original = load_or_create_root_ca(ca_dir());
        ASSERT_TRUE(original);
        const std::string old_survivor = read_all(ca_dir() / survivor);
        fs::remove(ca_dir() / (survivor == "ca_cert.pem" ? "ca_key.pem" : "ca_cert.pem"));
        auto created = load_or_create_root_ca(ca_dir());
        ASSERT_TRUE(created) << created.error();
        EXPECT_NE(read_all(ca_dir() / survivor), old_survivor);
        EXPECT_EQ(read_all(ca_dir() / "ca_cert.pem"), created->cert_pem);
        EXPECT_EQ(read_all(ca_dir() / "ca_key.pem"), created->key_pem);
    }
}

TEST_F(AuthorityTest, KeyFileIsPrivateEvenWhenItExistedWithAWiderMode) {
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    // A key left readable by others (by hand, or an older program) and a missing certificate:
    // the pair is created again and the rewritten key must not keep the old mode.
    ASSERT_TRUE(platform::testing::open_to_everyone(ca_dir() / "ca_key.pem"));
    fs::remove(ca_dir() / "ca_cert.pem");
    auto created = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(created) << created.error();
    expect_private_key_file(ca_dir() / "ca_key.pem");
    EXPECT_EQ(read_all(ca_dir() / "ca_key.pem"), created->key_pem);
}

TEST_F(AuthorityTest, BrokenFilesAreReportedAndLeftAlone) {
    struct Case {
        const char* name;
        void (*damage)(const fs::path& dir);
        std::string expected_error;  // exact text, or a prefix when it ends with "*"
    };
    const Case cases[] = {
        {"empty key", [](const fs::path& dir) { write_all(dir / "ca_key.pem", ""); },
         "failed to read CA key: no PRIVATE KEY section found"},
        {"key with another label",
         [](const fs::path& dir) {
             std::string key = read_all(dir / "ca_key.pem");
             key.replace(key.find("PRIVATE KEY"), 11, "PUBLIC KEY!");
             write_all(dir / "ca_key.pem", key);
         },
         "failed to read CA key: *"},
        {"damaged certificate base64",
         [](const fs::path& dir) {
             std::string cert = read_all(dir / "ca_cert.pem");
             cert[40] = '*';
             write_all(dir / "ca_cert.pem", cert);
         },
         "failed to parse CA certificate: *"},
        {"certificate not UTF-8",
         [](const fs::path& dir) { write_all(dir / "ca_cert.pem", std::string("\xff\xfe garbage", 10)); },
         "stream did not contain valid UTF-8"},
        {"key is a folder",
         [](const fs::path& dir) {
             fs::remove(dir / "ca_key.pem");
             fs::create_directory(dir / "ca_key.pem");
         },
         platform::read_file(ca_dir().parent_path()).error()},  // what the system says to reading a folder
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ca_dir());
        ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
        c.damage(ca_dir());
        const std::string cert_before = read_all(ca_dir() / "ca_cert.pem");
        const std::string key_before = read_all(ca_dir() / "ca_key.pem");
        auto result = load_or_create_root_ca(ca_dir());
        ASSERT_FALSE(result);
        if (c.expected_error.back() == '*') {
            EXPECT_EQ(result.error().substr(0, c.expected_error.size() - 1),
                      c.expected_error.substr(0, c.expected_error.size() - 1))
                << result.error();
        } else {
            EXPECT_EQ(result.error(), c.expected_error);
        }
        EXPECT_EQ(read_all(ca_dir() / "ca_cert.pem"), cert_before);
        EXPECT_EQ(read_all(ca_dir() / "ca_key.pem"), key_before);
    }
}

TEST_F(AuthorityTest, RefusesACertificateThatIsNoCaAndAKeyOfAnotherPair) {
    auto authority = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(authority);
    HostCertCache cache;
    auto leaf = issue_host_certificate(*authority, cache, "example.com");
    ASSERT_TRUE(leaf) << leaf.error();
    auto not_ca = root_ca_from_pem(leaf->cert_pem, leaf->key_pem);
    ASSERT_FALSE(not_ca);
    EXPECT_EQ(not_ca.error(), "failed to parse CA certificate: not a CA certificate");

    auto other = load_or_create_root_ca(root() / "other-ca");
    ASSERT_TRUE(other);
    auto mismatched = root_ca_from_pem(authority->cert_pem, other->key_pem);
    ASSERT_FALSE(mismatched);
    EXPECT_EQ(mismatched.error(), "CA private key does not match the CA certificate");
}

TEST_F(AuthorityTest, FolderOpenToOthersIsRefused) {
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    ASSERT_TRUE(platform::testing::open_to_everyone(ca_dir()));
    auto result = load_or_create_root_ca(ca_dir());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), "Refusing to use " + platform::path_to_utf8(ca_dir()) +
                                  ": it is readable or writable by other users");
}

TEST_F(AuthorityTest, ConcurrentFirstCallsCreateOneRoot) {
    constexpr int thread_count = 8;
    std::vector<std::string> certificates(thread_count);
    std::vector<std::thread> threads;
    for (int i = 0; i < thread_count; ++i) {
        threads.emplace_back([&, i] {
            auto authority = load_or_create_root_ca(ca_dir());
            certificates[i] = authority ? authority->cert_pem : "error: " + authority.error();
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(std::set<std::string>(certificates.begin(), certificates.end()).size(), 1u);
    EXPECT_EQ(certificates.front(), read_all(ca_dir() / "ca_cert.pem"));
    auto key = testing::parse_pem_key(read_all(ca_dir() / "ca_key.pem"));
    auto certificate = testing::parse_pem_certificate(certificates.front());
    ASSERT_TRUE(key && certificate);
    EXPECT_EQ(X509_check_private_key(certificate.get(), key.get()), 1);
}

TEST_F(AuthorityTest, RemoveCaFilesRemovesFilesOnly) {
    // Nothing there: no failure.
    EXPECT_TRUE(remove_ca_files(ca_dir()));

    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    write_all(ca_dir() / "ca_status.json", "{}");
    auto removed = remove_ca_files(ca_dir());
    ASSERT_TRUE(removed) << removed.error();
    for (const char* name : {"ca_cert.pem", "ca_key.pem", "ca_status.json"})
        EXPECT_FALSE(fs::exists(ca_dir() / name));
    EXPECT_TRUE(fs::is_directory(ca_dir())) << "the folder itself stays";

    // A folder in place of the certificate is never removed, and the removal stops there.
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    write_all(ca_dir() / "ca_status.json", "{}");
    fs::remove(ca_dir() / "ca_cert.pem");
    fs::create_directory(ca_dir() / "ca_cert.pem");
    auto refused = remove_ca_files(ca_dir());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Failed to remove " + platform::path_to_utf8(ca_dir() / "ca_cert.pem") + ": " +
                                   platform::remove_file_if_exists(ca_dir() / "ca_cert.pem").error());
    EXPECT_TRUE(fs::is_directory(ca_dir() / "ca_cert.pem"));
    EXPECT_TRUE(fs::exists(ca_dir() / "ca_key.pem"));
    EXPECT_TRUE(fs::exists(ca_dir() / "ca_status.json"));
}

TEST(SerialText, FormatsBigEndianLowerCaseHexPairs) {
    struct Case {
        const char* hex;  // BN hex value
        const char* text;
    };
    const Case cases[] = {
        {"0", "00"},
        {"1", "01"},
        {"0A00FF", "0a:00:ff"},
        {"80", "80"},
        {"7FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF",
         "7f:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff:ff"},
        {"00000102", "01:02"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.hex);
        X509Ptr certificate(X509_new());
        BIGNUM* number = nullptr;
        ASSERT_GT(BN_hex2bn(&number, c.hex), 0);
        ASN1_INTEGER* serial = BN_to_ASN1_INTEGER(number, nullptr);
        X509_set_serialNumber(certificate.get(), serial);
        EXPECT_EQ(serial_text(*certificate), c.text);
        ASN1_INTEGER_free(serial);
        BN_free(number);
    }
}

TEST_F(AuthorityTest, CertificateSerialOfTheRootAndOfBadInput) {
    auto authority = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(authority);
    auto serial = certificate_serial(authority->cert_pem);
    ASSERT_TRUE(serial) << serial.error();
    auto certificate = testing::parse_pem_certificate(authority->cert_pem);
    EXPECT_EQ(*serial, testing::expected_serial_text(X509_get0_pubkey(certificate.get())));
    EXPECT_LE(serial->size(), 59u);
    EXPECT_FALSE(certificate_serial("not a certificate"));
}

TEST_F(AuthorityTest, FirstCertificateDerForTheDownload) {
    auto authority = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(authority);
    auto certificate = testing::parse_pem_certificate(authority->cert_pem);
    unsigned char* der = nullptr;
    int length = i2d_X509(certificate.get(), &der);
    const std::vector<unsigned char> expected(der, der + length);
    OPENSSL_free(der);

    auto found = first_certificate_der(authority->key_pem + authority->cert_pem);
    ASSERT_TRUE(found) << found.error();
    EXPECT_TRUE(found->found);
    EXPECT_EQ(found->der, expected);

    for (std::string_view none : {std::string_view(""), std::string_view("just text\r\n")}) {
        auto nothing = first_certificate_der(none);
        ASSERT_TRUE(nothing);
        EXPECT_FALSE(nothing->found);
    }
    auto key_only = first_certificate_der(authority->key_pem);
    ASSERT_TRUE(key_only);
    EXPECT_FALSE(key_only->found);

    std::string truncated = authority->cert_pem.substr(0, authority->cert_pem.find("-----END"));
    EXPECT_FALSE(first_certificate_der(truncated));
}

TEST_F(AuthorityTest, PemEncodeWrapsAt64WithCrLf) {
    std::vector<unsigned char> bytes(100);
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i);
    const std::string text = pem_encode("TEST", bytes.data(), bytes.size());
    testing::expect_crlf_pem(text, "TEST");
    const std::string exact = pem_encode("TEST", bytes.data(), 48);
    EXPECT_EQ(std::count(exact.begin(), exact.end(), '\n'), 3) << "48 bytes make exactly one line";
}

}  // namespace
}  // namespace nimbrel::cert
