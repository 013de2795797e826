#include "cert/trust_status.h"

#include <gtest/gtest.h>

#include <fstream>

#include "cert/authority.h"
#include "cert_fixture.h"
#include "platform/files.h"
#include "support/file_access.h"

namespace nimbrel::cert {
namespace {

using testing::TempDirTest;
namespace fs = std::filesystem;

void write_all(const fs::path& path, std::string_view text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

TEST(PersistedStatusText, IsFourLinesWithTwoSpaceIndent) {
    EXPECT_EQ(persisted_certificate_status_json({"trusted", "0a:00:ff"}),
              "{\n  \"certificateStatus\": \"trusted\",\n  \"serialNumber\": \"0a:00:ff\"\n}");
    const PersistedCertificateStatus odd{"tr\"u\\st\x01\xc3\xa9", "7f:\x7f"};
    EXPECT_EQ(
        persisted_certificate_status_json(odd),
        "{\n  \"certificateStatus\": \"tr\\\"u\\\\st\\u0001\xc3\xa9\",\n  \"serialNumber\": \"7f:\x7f\"\n}");
    auto back = parse_persisted_certificate_status(persisted_certificate_status_json(odd));
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(*back, odd);
}

TEST(PersistedStatusReader, AcceptsAndRefusesAsTheFileRulesSay) {
    struct Case {
        const char* text;
        bool accepted;
        const char* status = "";
        const char* serial = "";
    };
    const std::string deep_ok = "{\"x\":" + std::string(120, '[') + std::string(120, ']') +
                                ",\"certificateStatus\":\"trusted\",\"serialNumber\":\"01\"}";
    const std::string too_deep = "{\"x\":" + std::string(200, '[') + std::string(200, ']') +
                                 ",\"certificateStatus\":\"trusted\",\"serialNumber\":\"01\"}";
    const Case cases[] = {
        {R"({"certificateStatus":"trusted","serialNumber":"01"})", true, "trusted", "01"},
        {" \t\r\n{\"serialNumber\":\"01\",\"certificateStatus\":\"trusted\"}\n ", true, "trusted", "01"},
        {R"({"certificateStatus":"trusted","other":{"a":[1,2,{"b":null}]},"serialNumber":"01"})", true,
         "trusted", "01"},
        {R"(["trusted","01"])", true, "trusted", "01"},
        {R"({"certificateStatus":"tru\u0073ted","serialNumber":"01"})", true, "trusted", "01"},
        {deep_ok.c_str(), true, "trusted", "01"},
        {too_deep.c_str(), false},
        {R"({"certificateStatus":"trusted","serialNumber":"01","serialNumber":"01"})", false},
        {R"({"certificateStatus":"trusted","serialNumber":"01"}x)", false},
        {R"({"certificateStatus":"trusted","serialNumber":1})", false},
        {R"({"certificateStatus":"trusted"})", false},
        {R"({"CertificateStatus":"trusted","serialNumber":"01"})", false},
        {R"(["trusted"])", false},
        {R"(["trusted","01","x"])", false},
        {R"(["trusted",1])", false},
        {R"(["trusted",["01"]])", false},
        {R"("trusted")", false},
        {"", false},
        {"\xef\xbb\xbf{\"certificateStatus\":\"trusted\",\"serialNumber\":\"01\"}", false},
        {"{\"certificateStatus\":\"trusted\",\"serialNumber\":\"01\"}\f", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.text).substr(0, 80));
        auto parsed = parse_persisted_certificate_status(c.text);
        EXPECT_EQ(parsed.ok(), c.accepted) << (parsed ? "" : parsed.error());
        if (parsed && c.accepted) {
            EXPECT_EQ(parsed->certificate_status, c.status);
            EXPECT_EQ(parsed->serial_number, c.serial);
        }
    }
}

using StartupStatusTest = TempDirTest;

TEST_F(StartupStatusTest, ComputedFromTheFilesOnDisk) {
    struct Case {
        const char* name;
        bool create_root;
        const char* remove;                              // file removed after creation, or nullptr
        std::string (*status_file)(const std::string&);  // ca_status.json from the serial, or nullptr
        const char* expected;
    };
    const Case cases[] = {
        {"nothing", false, nullptr, nullptr, "missing"},
        {"pair without status file", true, nullptr, nullptr, "untrusted"},
        {"trusted with matching serial", true, nullptr,
         [](const std::string& s) {
             return persisted_certificate_status_json({"trusted", s});
         },
         "trusted"},
        {"trusted but key missing", true, "ca_key.pem",
         [](const std::string& s) {
             return persisted_certificate_status_json({"trusted", s});
         },
         "missing"},
        {"trusted but certificate missing", true, "ca_cert.pem",
         [](const std::string& s) {
             return persisted_certificate_status_json({"trusted", s});
         },
         "missing"},
        {"serial in upper case", true, nullptr,
         [](const std::string& s) {
             return persisted_certificate_status_json({"trusted", upper(s)});
         },
         "untrusted"},
        {"status differs in case", true, nullptr,
         [](const std::string& s) {
             return persisted_certificate_status_json({"Trusted", s});
         },
         "untrusted"},
        {"another serial", true, nullptr,
         [](const std::string&) {
             return persisted_certificate_status_json({"trusted", "01"});
         },
         "untrusted"},
        {"extra key", true, nullptr,
         [](const std::string& s) {
             return "{\"certificateStatus\":\"trusted\",\"note\":[1],\"serialNumber\":\"" + s + "\"}";
         },
         "trusted"},
        {"array form", true, nullptr, [](const std::string& s) { return "[\"trusted\",\"" + s + "\"]"; },
         "trusted"},
        {"serial twice", true, nullptr,
         [](const std::string& s) {
             return "{\"certificateStatus\":\"trusted\",\"serialNumber\":\"" + s + "\",\"serialNumber\":\"" +
                    s + "\"}";
         },
         "untrusted"},
        {"trailing character", true, nullptr,
         [](const std::string& s) {
             return persisted_certificate_status_json({"trusted", s}) + "x";
         },
         "untrusted"},
        {"serial as number", true, nullptr,
         [](const std::string&) {
             return std::string("{\"certificateStatus\":\"trusted\",\"serialNumber\":1}");
         },
         "untrusted"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(ca_dir());
        std::string serial;
        if (c.create_root) {
            auto root = load_or_create_root_ca(ca_dir());
            ASSERT_TRUE(root) << root.error();
            serial = certificate_serial(root->cert_pem).value();
        }
        if (c.status_file) write_all(ca_dir() / "ca_status.json", c.status_file(serial));
        if (c.remove) fs::remove(ca_dir() / c.remove);
        EXPECT_EQ(load_certificate_status(ca_dir()), c.expected);
    }
}

TEST_F(StartupStatusTest, UnreadableFilesCountAsUntrusted) {
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    fs::create_directory(ca_dir() / "ca_status.json");
    EXPECT_EQ(load_certificate_status(ca_dir()), "untrusted");

    fs::remove(ca_dir() / "ca_status.json");
    write_all(ca_dir() / "ca_cert.pem", "garbage");
    EXPECT_EQ(load_certificate_status(ca_dir()), "untrusted");
}

TEST_F(StartupStatusTest, FolderOpenToOthersCountsAsMissing) {
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    ASSERT_TRUE(persist_trusted_root(ca_dir()));
    ASSERT_TRUE(platform::testing::open_to_everyone(ca_dir()));
    EXPECT_EQ(load_certificate_status(ca_dir()), "missing");
}

TEST_F(StartupStatusTest, PersistTrustedRootThenReplaceTheRoot) {
    auto root = load_or_create_root_ca(ca_dir());
    ASSERT_TRUE(root);
    auto persisted = persist_trusted_root(ca_dir());
    ASSERT_TRUE(persisted) << persisted.error();
    auto text = platform::read_file(ca_dir() / "ca_status.json");
    ASSERT_TRUE(text);
    EXPECT_EQ(*text,
              persisted_certificate_status_json({"trusted", certificate_serial(root->cert_pem).value()}));
    EXPECT_EQ(load_certificate_status(ca_dir()), "trusted");

    // A new root beside the old status file no longer counts as trusted.
    fs::remove(ca_dir() / "ca_cert.pem");
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    EXPECT_EQ(load_certificate_status(ca_dir()), "untrusted");
}

TEST_F(StartupStatusTest, PersistFailuresCarryTheUnderlyingText) {
    // No certificate to read.
    auto missing = persist_trusted_root(ca_dir());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), platform::read_file(ca_dir() / "ca_cert.pem").error());

    // The status file cannot be written (a folder of that name).
    ASSERT_TRUE(load_or_create_root_ca(ca_dir()));
    fs::create_directory(ca_dir() / "ca_status.json");
    auto blocked = persist_trusted_root(ca_dir());
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error(), platform::write_file(ca_dir() / "ca_status.json", "").error());
}

TEST_F(StartupStatusTest, SaveCreatesTheFolder) {
    auto saved = save_certificate_status(ca_dir() / "nested", "trusted", "01");
    ASSERT_TRUE(saved) << saved.error();
    auto back = platform::read_file(ca_dir() / "nested" / "ca_status.json");
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, "{\n  \"certificateStatus\": \"trusted\",\n  \"serialNumber\": \"01\"\n}");
}

}  // namespace
}  // namespace nimbrel::cert
