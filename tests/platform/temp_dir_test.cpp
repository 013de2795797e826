#include "platform/temp_dir.h"

#include <gtest/gtest.h>

#include "platform/os_error.h"
#include "support/file_access.h"
#include "support/scratch.h"

namespace nimbrel::platform {
namespace {

using namespace nimbrel::platform::testing;
using namespace nimbrel::testing;
namespace fs = std::filesystem;

/// The user's temporary directory is the scratch folder.
class TempDir : public ScratchTest {
protected:
    ScopedTempDirSetting temp_dir_{scratch()};
};

TEST_F(TempDir, FollowsTheUsersSetting) {
    // Compared joined with a name: Windows reports the folder with a trailing backslash.
    EXPECT_EQ(system_temp_dir().path() / "x", scratch() / "x");
    auto ready = system_temp_dir().prepare();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready / "x", scratch() / "x");
    EXPECT_EQ(system_temp_dir().folder_path("nimbrel-capture-ca"), scratch() / "nimbrel-capture-ca");
}

TEST_F(TempDir, OneAtAGivenFolderTakesItAsItIs) {
    const fs::path folder = scratch() / "given" / "tmp";
    auto given = make_temp_dir_at(folder);
    EXPECT_EQ(given->path(), folder);
    auto ready = given->prepare();
    ASSERT_TRUE(ready) << ready.error();
    EXPECT_EQ(*ready, folder);
    EXPECT_EQ(given->folder_path("nimbrel-capture-recovery"), folder / "nimbrel-capture-recovery");
    EXPECT_FALSE(fs::exists(scratch() / "given")) << "nothing is created for it";
}

TEST_F(TempDir, PrivateFoldersAreCreatedForTheCurrentUserOnly) {
    const fs::path dir = scratch() / "a" / "nimbrel-capture-ca";
    auto made = ensure_private_dir(dir);
    ASSERT_TRUE(made) << made.error();
    EXPECT_TRUE(fs::is_directory(dir));
    EXPECT_TRUE(private_to_current_user(dir));
    EXPECT_TRUE(private_to_current_user(dir.parent_path())) << "missing parents are made the same way";
    EXPECT_TRUE(ensure_private_dir(dir)) << "an existing private folder is fine";
    EXPECT_TRUE(check_private_dir_if_exists(dir));
}

TEST_F(TempDir, AFolderOthersCanOpenIsRefusedAndLeftAsItIs) {
    const fs::path dir = scratch() / "nimbrel-capture-recovery";
    ASSERT_TRUE(ensure_private_dir(dir));
    ASSERT_TRUE(open_to_everyone(dir));
    auto checked = check_private_dir_if_exists(dir);
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error(),
              "Refusing to use " + dir.string() + ": it is readable or writable by other users");
    EXPECT_FALSE(ensure_private_dir(dir)) << "never repaired";
    EXPECT_FALSE(private_to_current_user(dir));
}

TEST_F(TempDir, ALinkOrAFileInTheFoldersPlaceIsRefused) {
    write_bytes(scratch() / "file", "x");
    auto file = check_private_dir_if_exists(scratch() / "file");
    ASSERT_FALSE(file);
    EXPECT_EQ(file.error(), "Refusing to use " + (scratch() / "file").string() + ": it is not a directory");

    fs::create_directory(scratch() / "real");
    std::error_code error;
    fs::create_directory_symlink(scratch() / "real", scratch() / "link", error);
    if (error) GTEST_SKIP() << "this system does not let the test make a symbolic link: " << error.message();
    auto link = ensure_private_dir(scratch() / "link");
    ASSERT_FALSE(link);
    EXPECT_EQ(link.error(), "Refusing to use " + (scratch() / "link").string() + ": it is a symbolic link");
}

TEST_F(TempDir, AMissingFolderPassesTheCheckAndIsNotCreated) {
    EXPECT_TRUE(check_private_dir_if_exists(scratch() / "missing"));
    EXPECT_TRUE(check_private_dir_if_exists(scratch() / "missing" / "deeper"));
    EXPECT_FALSE(fs::exists(scratch() / "missing"));
}

#ifdef _WIN32
TEST_F(TempDir, ARelativeFolderIsRefusedAndNotCreated) {
    for (auto check : {ensure_private_dir, check_private_dir_if_exists}) {
        auto refused = check("nimbrel-capture-ca");
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), "Refusing to use nimbrel-capture-ca: it is not an absolute path");
    }
    EXPECT_FALSE(fs::exists(fs::current_path() / "nimbrel-capture-ca"));
}

TEST_F(TempDir, AFailedLookupIsAnErrorNotTheCurrentFolder) {
    // Wine gives up on a TMP (and TEMP) longer than MAX_PATH with ERROR_FILENAME_EXCED_RANGE;
    // Windows may report such a folder as it is.
    const std::string too_long = (scratch() / std::string(300, 'x')).string();
    ScopedEnv tmp("TMP", too_long);
    ScopedEnv temp("TEMP", too_long);
    auto ready = system_temp_dir().prepare();
    if (!running_under_wine()) {
        if (ready) {
            EXPECT_EQ(*ready / "x", fs::path(too_long) / "x");
        }
        return;
    }
    ASSERT_FALSE(ready);
    EXPECT_EQ(ready.error(), std::string(temp_path_failed) + os_error_message(206));
    EXPECT_TRUE(system_temp_dir().path().empty());
    // Where path() alone is taken, the folder under it is refused, not made in the current folder.
    auto refused = ensure_private_dir(system_temp_dir().folder_path("nimbrel-capture-ca"));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "Refusing to use nimbrel-capture-ca: it is not an absolute path");
    EXPECT_FALSE(fs::exists(fs::current_path() / "nimbrel-capture-ca"));
}
#endif

}  // namespace
}  // namespace nimbrel::platform
