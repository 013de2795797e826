#include "platform/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "cert_fixture.h"
#include "platform/files.h"

namespace nimbrel::platform {
namespace {

using cert::testing::TempDirTest;
namespace fs = std::filesystem;

mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0);
    return info.st_mode & 07777;
}

using TempDirPathTest = TempDirTest;

TEST_F(TempDirPathTest, TmpdirIsTheUsersTemporaryDirectory) {
    EXPECT_EQ(system_temp_dir().path(), root());
    auto dir = system_temp_dir().prepare();
    ASSERT_TRUE(dir) << dir.error();
    EXPECT_EQ(*dir, root());
    EXPECT_EQ(system_temp_dir().folder_path("nimbrel-capture-recovery"), root() / "nimbrel-capture-recovery");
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
    const fs::path dir = root() / "a" / "b";
    auto made = ensure_private_dir(dir);
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_TRUE(ensure_private_dir(dir)) << "an existing private folder is fine";
    EXPECT_TRUE(check_private_dir_if_exists(dir));
    EXPECT_TRUE(check_private_dir_if_exists(root() / "missing")) << "nothing there, nothing to distrust";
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
        const fs::path path = root() / c.name;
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

using FilesTest = TempDirTest;

TEST_F(FilesTest, OwnerOnlyWriteNarrowsAnExistingWiderMode) {
    const fs::path path = root() / "secret.pem";
    std::ofstream(path) << "old";
    ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
    ASSERT_TRUE(write_file(path, "new", FileAccess::OwnerOnly));
    EXPECT_EQ(mode_of(path), 0600u);
    EXPECT_EQ(read_file(path).value(), "new");

    const fs::path fresh = root() / "fresh.pem";
    ASSERT_TRUE(write_file(fresh, "x", FileAccess::OwnerOnly));
    EXPECT_EQ(mode_of(fresh), 0600u);

    const fs::path plain = root() / "plain.txt";
    std::ofstream(plain) << "old";
    ASSERT_EQ(::chmod(plain.c_str(), 0640), 0);
    ASSERT_TRUE(write_file(plain, "shorter"));
    EXPECT_EQ(mode_of(plain), 0640u) << "a default write keeps the mode";
    EXPECT_EQ(read_file(plain).value(), "shorter");
}

TEST_F(FilesTest, WriteDoesNotFollowASymbolicLink) {
    const fs::path target = root() / "target";
    std::ofstream(target) << "keep";
    fs::create_symlink(target, root() / "link");
    auto written = write_file(root() / "link", "overwrite", FileAccess::OwnerOnly);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error(), "Too many levels of symbolic links (os error 40)");
    EXPECT_EQ(read_file(target).value(), "keep");
}

TEST_F(FilesTest, ReadErrorsCarryTheSystemText) {
    auto missing = read_text_file(root() / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
    fs::create_directory(root() / "dir");
    auto directory = read_text_file(root() / "dir");
    ASSERT_FALSE(directory);
    EXPECT_EQ(directory.error(), "Is a directory (os error 21)");
    std::ofstream(root() / "latin1") << "caf\xe9";
    auto latin1 = read_text_file(root() / "latin1");
    ASSERT_FALSE(latin1);
    EXPECT_EQ(latin1.error(), "stream did not contain valid UTF-8");
    EXPECT_TRUE(read_file(root() / "latin1"));
}

TEST_F(FilesTest, RemoveTakesFilesOnly) {
    EXPECT_TRUE(remove_file_if_exists(root() / "none"));
    EXPECT_TRUE(remove_file_if_exists(root() / "no-folder" / "none"));
    std::ofstream(root() / "file") << "x";
    EXPECT_TRUE(remove_file_if_exists(root() / "file"));
    EXPECT_FALSE(fs::exists(root() / "file"));
    fs::create_directory(root() / "empty-dir");
    auto refused = remove_file_if_exists(root() / "empty-dir");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Is a directory (os error 21)");
    EXPECT_TRUE(fs::is_directory(root() / "empty-dir"));
}

}  // namespace
}  // namespace nimbrel::platform
