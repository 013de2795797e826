#include "sysproxy/recovery_marker.h"

#include <gtest/gtest.h>

#include "platform/temp_dir.h"
#include "snapshots.h"
#include "support/file_access.h"
#include "support/os_failure.h"
#include "test_env.h"

namespace nimbrel::sysproxy {
namespace {

using namespace nimbrel::sysproxy::testing;
using platform::testing::is_os_failure;
namespace fs = std::filesystem;

class RecoveryMarker : public IsolatedSystemTest {
protected:
    fs::path folder() const { return tmp() / "nimbrel-capture-recovery"; }
    fs::path marker() const { return folder() / ".nimbrel-proxy-recovery"; }
    void make_folder() const { ASSERT_TRUE(create_recovery_folder(folder()).ok()); }
};

TEST_F(RecoveryMarker, FolderAndFileNames) {
    auto path = recovery_folder_path(*platform::make_temp_dir_at(tmp()));
    ASSERT_TRUE(path.ok()) << path.error();
    EXPECT_EQ(*path, folder());
    EXPECT_EQ(recovery_marker_path(*path), marker());
    EXPECT_EQ(recovery_warning, "检测到上次抓包可能未恢复系统代理，请停止抓包或手动检查系统代理设置。");
    EXPECT_EQ(recovery_warning.size(), 102u);
}

TEST_F(RecoveryMarker, CreatedFolderAndMarkerArePrivate) {
    make_folder();
    EXPECT_TRUE(fs::is_directory(folder()));
    EXPECT_TRUE(platform::testing::private_to_current_user(folder()));
    EXPECT_TRUE(create_recovery_folder(folder()).ok()) << "an existing folder is no failure";
    ASSERT_TRUE(write_recovery_marker(folder(), before_capture()).ok());
    if (!platform::testing::file_access_lists_are_approximated()) {
        EXPECT_TRUE(platform::testing::private_to_current_user(marker()));
    }
}

TEST_F(RecoveryMarker, WriteReadRemove) {
    make_folder();
    ASSERT_TRUE(write_recovery_marker(folder(), before_capture()).ok());
    EXPECT_EQ(read_bytes(marker()), *serialize_recovery_snapshot(before_capture()));

    auto read = read_recovery_marker(folder());
    ASSERT_TRUE(read.ok()) << read.error().text;
    ASSERT_TRUE(read->has_value());
    EXPECT_EQ(**read, before_capture());
    EXPECT_TRUE(fs::exists(marker())) << "reading leaves the marker in place";

    ASSERT_TRUE(remove_recovery_marker(folder()).ok());
    EXPECT_FALSE(fs::exists(marker()));
    EXPECT_TRUE(fs::is_directory(folder())) << "the folder is never removed";
}

TEST_F(RecoveryMarker, WriteReplacesALongerOldMarker) {
    make_folder();
    write_bytes(marker(), std::string(4096, 'x'));
    ASSERT_TRUE(write_recovery_marker(folder(), before_capture()).ok());
    EXPECT_EQ(read_bytes(marker()), *serialize_recovery_snapshot(before_capture()));
}

TEST_F(RecoveryMarker, NoMarkerIsNoSnapshotAndNothingToRemove) {
    make_folder();
    auto read = read_recovery_marker(folder());
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(remove_recovery_marker(folder()).ok());
}

TEST_F(RecoveryMarker, MissingFolderIsNoSnapshotAndNothingToRemove) {
    auto read = read_recovery_marker(folder());
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_FALSE(read->has_value());
    EXPECT_TRUE(remove_recovery_marker(folder()).ok());
    EXPECT_FALSE(fs::exists(folder())) << "reading or removing creates nothing";
}

TEST_F(RecoveryMarker, WriteIntoMissingFolderFailsAndCreatesNothing) {
    Status written = write_recovery_marker(folder(), before_capture());
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(is_os_failure(written.error(),
                              "Failed to write recovery marker: ", platform::testing::no_such_folder));
    EXPECT_FALSE(fs::exists(folder()));
}

TEST_F(RecoveryMarker, FolderInTheMarkersPlace) {
    make_folder();
    fs::create_directory(marker());
    auto read = read_recovery_marker(folder());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, MarkerReadError::Kind::Unreadable);
    EXPECT_TRUE(
        is_os_failure(read.error().text, "Failed to read recovery marker: ", platform::testing::is_a_folder));
    Status removed = remove_recovery_marker(folder());
    ASSERT_FALSE(removed.ok());
    EXPECT_TRUE(
        is_os_failure(removed.error(), "Failed to remove recovery marker: ", platform::testing::is_a_folder));
    EXPECT_TRUE(fs::is_directory(marker())) << "an empty folder of that name is not removed";
}

TEST_F(RecoveryMarker, MarkerInAFolderOthersCanWriteIsRefused) {
    make_folder();
    ASSERT_TRUE(write_recovery_marker(folder(), before_capture()).ok());
    ASSERT_TRUE(platform::testing::open_to_everyone(folder()));
    auto read = read_recovery_marker(folder());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, MarkerReadError::Kind::FolderRefused);
    EXPECT_EQ(read.error().text.rfind("Failed to read recovery marker: Refusing to use ", 0), 0u)
        << read.error().text;
    EXPECT_TRUE(fs::exists(marker()));
}

struct BadMarkerCase {
    const char* name;
    std::string bytes;
    std::string error;
};

// Table rows print as their names in test listings.
void PrintTo(const BadMarkerCase& row, std::ostream* out) { *out << row.name; }

class BadMarker : public RecoveryMarker, public ::testing::WithParamInterface<BadMarkerCase> {};

TEST_P(BadMarker, IsReportedAndLeftOnDisk) {
    make_folder();
    write_bytes(marker(), GetParam().bytes);
    auto read = read_recovery_marker(folder());
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().kind, MarkerReadError::Kind::Unreadable);
    EXPECT_EQ(read.error().text, GetParam().error);
    EXPECT_EQ(read_bytes(marker()), GetParam().bytes) << "the marker must stay as it was";
}

std::string good_marker() { return *serialize_recovery_snapshot(before_capture()); }

INSTANTIATE_TEST_SUITE_P(
    Table, BadMarker,
    ::testing::Values(
        BadMarkerCase{
            "Empty", "",
            "Failed to deserialize recovery snapshot: EOF while parsing a value at line 1 column 0"},
        BadMarkerCase{
            "Truncated", good_marker().substr(0, 40),
            "Failed to deserialize recovery snapshot: EOF while parsing a string at line 3 column 14"},
        BadMarkerCase{"NotUtf8", "{\"http_server\": \"\xC3\x28\"}",
                      "Failed to read recovery marker: stream did not contain valid UTF-8"},
        BadMarkerCase{"Latin1", "{\"http_server\": \"caf\xE9\"}",
                      "Failed to read recovery marker: stream did not contain valid UTF-8"},
        BadMarkerCase{"ByteOrderMark", "\xEF\xBB\xBF" + good_marker(),
                      "Failed to deserialize recovery snapshot: expected value at line 1 column 1"},
        BadMarkerCase{"TrailingText", good_marker() + "\n#",
                      "Failed to deserialize recovery snapshot: trailing characters at line 10 column 1"},
        BadMarkerCase{
            "DuplicateKey", "{\"http_enabled\": true, \"http_enabled\": false}",
            "Failed to deserialize recovery snapshot: duplicate field `http_enabled` at line 1 column 37"},
        BadMarkerCase{"WrongType", "[1,null,false,null,0,\"\",[]]",
                      "Failed to deserialize recovery snapshot: invalid type: integer `1`, expected a "
                      "boolean at line 1 column 2"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecoveryMarker, LineFeedAfterTheBraceStillReads) {
    make_folder();
    write_bytes(marker(), good_marker() + "\n");
    auto read = read_recovery_marker(folder());
    ASSERT_TRUE(read.ok()) << read.error().text;
    EXPECT_EQ(**read, before_capture());
}

}  // namespace
}  // namespace nimbrel::sysproxy
