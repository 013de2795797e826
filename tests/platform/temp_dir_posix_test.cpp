// The temporary directory on POSIX systems: $TMPDIR, else a folder of the user's own under
// /tmp, and the mode bits that make a folder private.
#include "platform/temp_dir.h"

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

/// $TMPDIR is the scratch folder.
class TempDirPathTest : public ScratchTest {
protected:
    ScopedTempDirSetting temp_dir_{scratch()};
};

TEST_F(TempDirPathTest, TmpdirIsTheUsersTemporaryDirectory) {
    EXPECT_EQ(system_temp_dir().path(), scratch());
    auto dir = system_temp_dir().prepare();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, scratch());
    EXPECT_EQ(system_temp_dir().folder_path("nimbrel-capture-recovery"),
              scratch() / "nimbrel-capture-recovery");
}

TEST_F(TempDirPathTest, WithoutTmpdirAPrivatePerUserFolderIsUsed) {
    ::unsetenv("TMPDIR");
    const fs::path expected = "/tmp/nimbrel-" + std::to_string(::getuid());
    EXPECT_EQ(system_temp_dir().path(), expected);
    auto dir = system_temp_dir().prepare();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, expected);
    EXPECT_TRUE(fs::is_directory(expected));
    EXPECT_EQ(mode_of(expected) & 077, 0u);
    EXPECT_EQ(system_temp_dir().folder_path("x"), expected / "x");
}

TEST_F(TempDirPathTest, EnsurePrivateDirCreatesWithMode0700) {
    const fs::path dir = scratch() / "a" / "b";
    auto made = ensure_private_dir(dir);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(ensure_private_dir(dir)) << "an existing private folder is fine";
    EXPECT_TRUE(check_private_dir_if_exists(dir));
    EXPECT_TRUE(check_private_dir_if_exists(scratch() / "missing")) << "nothing there, nothing to distrust";
}

TEST_F(TempDirPathTest, FoldersOthersCanUseAreRefused) {
    struct Case {
        const char* name;
        void (*make)(const fs::path& path);
        const char* why;
    };
    const Case cases[] = {
        {"world-writable",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0777);
         },
         "it is readable or writable by other users"},
        {"group-readable",
         [](const fs::path& p) {
             fs::create_directory(p);
             ::chmod(p.c_str(), 0740);
         },
         "it is readable or writable by other users"},
        {"a file", [](const fs::path& p) { std::ofstream(p) << "x"; }, "it is not a directory"},
        {"a symbolic link",
         [](const fs::path& p) {
             fs::create_directory(p.string() + "-target");
             ::chmod((p.string() + "-target").c_str(), 0700);
             fs::create_directory_symlink(p.string() + "-target", p);
         },
         "it is a symbolic link"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = scratch() / c.name;
        c.make(path);
        const std::string expected = "Refusing to use " + path.string() + ": " + c.why;
        auto ensured = ensure_private_dir(path);
        ASSERT_FALSE(ensured);
        EXPECT_EQ(ensured.error(), expected);
        auto checked = check_private_dir_if_exists(path);
        ASSERT_FALSE(checked);
        EXPECT_EQ(checked.error(), expected);
    }
}

TEST_F(TempDirPathTest, PerUserFolderOpenToOthersIsRefused) {
    ::unsetenv("TMPDIR");
    const fs::path base = "/tmp/nimbrel-" + std::to_string(::getuid());
    ASSERT_TRUE(system_temp_dir().prepare());
    const mode_t saved = mode_of(base);
    ASSERT_EQ(::chmod(base.c_str(), 0777), 0);
    auto refused = ensure_private_dir(base / "nimbrel-capture-test");
    auto refused_base = system_temp_dir().prepare();
    ::chmod(base.c_str(), saved);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(),
              "Refusing to use " + base.string() + ": it is readable or writable by other users");
    EXPECT_FALSE(refused_base);
    fs::remove(base / "nimbrel-capture-test");
}

}  // namespace
}  // namespace nimbrel::platform

#else  // _WIN32

#include <gtest/gtest.h>

// The same checks on Windows' own terms are in the files named in the reason.
namespace {
TEST(TempDirPathTest, TmpdirIsTheUsersTemporaryDirectory) {
    GTEST_SKIP() << "TMPDIR, /tmp and POSIX mode bits; Windows: temp_dir_test.cpp";
}
TEST(TempDirPathTest, WithoutTmpdirAPrivatePerUserFolderIsUsed) {
    GTEST_SKIP() << "TMPDIR, /tmp and POSIX mode bits; Windows: temp_dir_test.cpp";
}
TEST(TempDirPathTest, EnsurePrivateDirCreatesWithMode0700) {
    GTEST_SKIP() << "TMPDIR, /tmp and POSIX mode bits; Windows: temp_dir_test.cpp";
}
TEST(TempDirPathTest, FoldersOthersCanUseAreRefused) {
    GTEST_SKIP() << "TMPDIR, /tmp and POSIX mode bits; Windows: temp_dir_test.cpp";
}
TEST(TempDirPathTest, PerUserFolderOpenToOthersIsRefused) {
    GTEST_SKIP() << "TMPDIR, /tmp and POSIX mode bits; Windows: temp_dir_test.cpp";
}
}  // namespace

#endif  // _WIN32
