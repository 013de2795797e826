// Files on POSIX systems: the mode bits of owner-only and default writes, links, and the
// system's error texts.
#include "platform/files.h"

#ifndef _WIN32

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "support/file_access.h"
#include "support/scratch.h"

namespace nimbrel::platform {
namespace {

using namespace nimbrel::testing;
using nimbrel::platform::testing::mode_of;
namespace fs = std::filesystem;

using FilesTest = ScratchTest;

TEST_F(FilesTest, OwnerOnlyWriteNarrowsAnExistingWiderMode) {
    const fs::path path = scratch() / "secret.pem";
    std::ofstream(path) << "old";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(write_file(path, "new", FileAccess::OwnerOnly));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path).value(), "new");

    const fs::path fresh = scratch() / "fresh.pem";
    ASSERT_TRUE(write_file(fresh, "x", FileAccess::OwnerOnly));
    EXPECT_EQ(mode_of(fresh), 0600u);

    const fs::path plain = scratch() / "plain.txt";
    std::ofstream(plain) << "old";
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    ASSERT_TRUE(write_file(plain, "shorter"));
    EXPECT_EQ(mode_of(plain), 0640u) << "a default write keeps the mode";
    EXPECT_EQ(read_file(plain).value(), "shorter");
}

TEST_F(FilesTest, WriteDoesNotFollowASymbolicLink) {
    const fs::path target = scratch() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, scratch() / "link");
    auto written = write_file(scratch() / "link", "overwrite", FileAccess::OwnerOnly);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(target).value(), "keep");
}

TEST_F(FilesTest, ReadErrorsCarryTheSystemText) {
    auto missing = read_text_file(scratch() / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    fs::create_directory(scratch() / "dir");
    auto directory = read_text_file(scratch() / "dir");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
    std::ofstream(scratch() / "latin1") << "caf\xe9";
    auto latin1 = read_text_file(scratch() / "latin1");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error(), "stream did not contain valid UTF-8");
    EXPECT_TRUE(read_file(scratch() / "latin1"));
}

TEST_F(FilesTest, RemoveTakesFilesOnly) {
    EXPECT_TRUE(remove_file_if_exists(scratch() / "none"));
    EXPECT_TRUE(remove_file_if_exists(scratch() / "no-folder" / "none"));
    std::ofstream(scratch() / "file") << "x";
    EXPECT_TRUE(remove_file_if_exists(scratch() / "file"));
    EXPECT_FALSE(fs::exists(scratch() / "file"));
    fs::create_directory(scratch() / "empty-dir");
    auto refused = remove_file_if_exists(scratch() / "empty-dir");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(scratch() / "empty-dir"));
}

}  // namespace
}  // namespace nimbrel::platform

#else  // _WIN32

#include <gtest/gtest.h>

// The same checks on Windows' own terms are in the files named in the reason.
namespace {
TEST(FilesTest, OwnerOnlyWriteNarrowsAnExistingWiderMode) {
    GTEST_SKIP() << "POSIX mode bits, symbolic links and errno texts; Windows: files_test.cpp";
}
TEST(FilesTest, WriteDoesNotFollowASymbolicLink) {
    GTEST_SKIP() << "POSIX mode bits, symbolic links and errno texts; Windows: files_test.cpp";
}
TEST(FilesTest, ReadErrorsCarryTheSystemText) {
    GTEST_SKIP() << "POSIX mode bits, symbolic links and errno texts; Windows: files_test.cpp";
}
TEST(FilesTest, RemoveTakesFilesOnly) {
    GTEST_SKIP() << "POSIX mode bits, symbolic links and errno texts; Windows: files_test.cpp";
}
}  // namespace

#endif  // _WIN32
