#include <gtest/gtest.h>

#include "capture/capture_fixture.h"
#include "cert/authority.h"
#include "cert/trust_status.h"
#include "platform/path_text.h"

namespace nimbrel::capture::testing {
namespace {

class CertificateCommands : public CaptureTest {
protected:
    std::string cert_path() const { return (ca_dir() / "ca_cert.pem").string(); }

    std::string serial_on_disk() {
        auto serial = cert::certificate_serial(read_bytes(ca_dir() / "ca_cert.pem"));
        return serial ? *serial : "unreadable: " + serial.error();
    }

    std::string status_file_serial() {
        auto parsed = cert::parse_persisted_certificate_status(read_bytes(ca_dir() / "ca_status.json"));
        return parsed ? parsed->serial_number : "unreadable";
    }

    std::string status_at_next_start() {
        return AppState::create(*temp_dir_)->status()->lock().value()->certificateStatus;
    }

    static FakeChildProcesses::Behaviour exits_with(int code) {
        return [code](const std::string&, const std::vector<std::string>&) { return Result<int>(code); };
    }
};

TEST_F(CertificateCommands, GenerateAndReset) {
    Json reset = ok("reset_ca");
    EXPECT_EQ(reset.at("certificateStatus"), "missing");
    EXPECT_TRUE(reset.at("lastError").is_null());

    Json generated = ok("generate_ca");
    EXPECT_EQ(generated.at("certificateStatus"), "untrusted");
    EXPECT_TRUE(generated.at("lastError").is_null());
    EXPECT_TRUE(std::filesystem::exists(ca_dir() / "ca_cert.pem"));
    EXPECT_TRUE(std::filesystem::exists(ca_dir() / "ca_key.pem"));
    std::string serial = serial_on_disk();
    ok("generate_ca");
    EXPECT_EQ(serial_on_disk(), serial) << "an existing root is loaded, not replaced";

    Json removed = ok("reset_ca");
    EXPECT_EQ(removed.at("certificateStatus"), "missing");
    EXPECT_TRUE(removed.at("lastError").is_null());
    EXPECT_FALSE(std::filesystem::exists(ca_dir() / "ca_cert.pem"));
    EXPECT_TRUE(std::filesystem::is_directory(ca_dir()));
    EXPECT_EQ(sink_->size(), 0u) << "the certificate commands raise no event";
}

TEST_F(CertificateCommands, ResetThatCannotRemoveAFile) {
    ok("generate_ca");
    std::filesystem::remove(ca_dir() / "ca_cert.pem");
    std::filesystem::create_directories(ca_dir() / "ca_cert.pem");
    Json reset = ok("reset_ca");
    EXPECT_EQ(reset.at("certificateStatus"), "missing");
    std::string last_error = reset.at("lastError").get<std::string>();
    EXPECT_EQ(last_error.rfind("Failed to remove CA files: Failed to remove " + cert_path() + ": ", 0), 0u)
        << last_error;
    EXPECT_TRUE(std::filesystem::exists(ca_dir() / "ca_key.pem")) << "the remaining files are not tried";
}

TEST_F(CertificateCommands, InstallCreatesTheRootAndTrustsIt) {
    processes_.answer(exits_with(0));
    Json installed = ok("install_ca");
    EXPECT_EQ(installed.at("certificateStatus"), "trusted");
    EXPECT_TRUE(installed.at("lastError").is_null());
    // The program started is the tool where the system's programs place it.
    const std::string certutil = platform::path_to_utf8(programs_.path_of("certutil"));
    EXPECT_EQ(processes_.calls(),
              (std::vector<std::vector<std::string>>{{certutil, "-user", "-addstore", "Root", cert_path()}}));
    EXPECT_EQ(status_file_serial(), serial_on_disk());
    EXPECT_EQ(
        read_bytes(ca_dir() / "ca_status.json"),
        "{\n  \"certificateStatus\": \"trusted\",\n  \"serialNumber\": \"" + serial_on_disk() + "\"\n}");
    EXPECT_EQ(status_at_next_start(), "trusted");

    // generate_ca marks it untrusted now, while the file keeps it trusted for the next start.
    EXPECT_EQ(ok("generate_ca").at("certificateStatus"), "untrusted");
    EXPECT_EQ(status_at_next_start(), "trusted");
    EXPECT_EQ(sink_->size(), 0u);
}

TEST_F(CertificateCommands, InstallFailures) {
    processes_.answer(exits_with(3));
    Json refused = ok("install_ca");
    EXPECT_EQ(refused.at("certificateStatus"), "untrusted");
    EXPECT_EQ(refused.at("lastError"),
              "Failed to install CA certificate; Manual install required at: " + cert_path());
    EXPECT_FALSE(std::filesystem::exists(ca_dir() / "ca_status.json"));

    processes_.answer([](const std::string&, const std::vector<std::string>&) -> Result<int> {
        return make_error("No such file or directory (os error 2)");
    });
    Json missing = ok("install_ca");
    EXPECT_EQ(missing.at("certificateStatus"), "untrusted");
    EXPECT_EQ(missing.at("lastError"),
              "Failed to execute certutil: No such file or directory (os error 2); Manual "
              "install required at: " +
                  cert_path());

    // A system folder that cannot be learned starts nothing at all.
    const auto runs = processes_.calls().size();
    programs_.fail_with("The system cannot find the path specified. (os error 3)");
    Json unlocated = ok("install_ca");
    EXPECT_EQ(unlocated.at("certificateStatus"), "untrusted");
    EXPECT_EQ(unlocated.at("lastError"),
              "Failed to execute certutil: The system cannot find the path specified. (os error 3); "
              "Manual install required at: " +
                  cert_path());
    EXPECT_EQ(processes_.calls().size(), runs);
}

TEST_F(CertificateCommands, InstallThatCannotPersistIsTrustedForThisRun) {
    ok("generate_ca");
    std::filesystem::create_directories(ca_dir() / "ca_status.json");  // cannot be written
    Json installed = ok("install_ca");
    EXPECT_EQ(installed.at("certificateStatus"), "trusted");
    std::string last_error = installed.at("lastError").get<std::string>();
    EXPECT_EQ(last_error.rfind("CA trusted but failed to persist status: ", 0), 0u) << last_error;
    EXPECT_EQ(status_at_next_start(), "untrusted");
}

// certutil is handed the root of this call; a reset and a new root while it runs must not
// make the new, never installed root count as trusted.
TEST_F(CertificateCommands, InstallRecordsTheRootItHandedOver) {
    auto other_dir = scratch() / "other-root";
    auto other = cert::load_or_create_root_ca(other_dir);
    ASSERT_TRUE(other) << other.error();
    auto other_serial = cert::certificate_serial(other->cert_pem);
    ASSERT_TRUE(other_serial);

    ok("generate_ca");
    std::string installed_serial = serial_on_disk();
    ASSERT_NE(installed_serial, *other_serial);
    processes_.answer([&](const std::string&, const std::vector<std::string>&) -> Result<int> {
        // (MinGW's copy_file refuses to overwrite, whatever the options say.)
        write_bytes(ca_dir() / "ca_cert.pem", read_bytes(other_dir / "ca_cert.pem"));
        write_bytes(ca_dir() / "ca_key.pem", read_bytes(other_dir / "ca_key.pem"));
        return 0;
    });
    Json installed = ok("install_ca");
    EXPECT_EQ(installed.at("certificateStatus"), "trusted");
    EXPECT_EQ(serial_on_disk(), *other_serial) << "the root was replaced while certutil ran";
    EXPECT_EQ(status_file_serial(), installed_serial);
    EXPECT_EQ(status_at_next_start(), "untrusted");
}

}  // namespace
}  // namespace nimbrel::capture::testing
