#include "platform/files.h"

#include <gtest/gtest.h>

#include "platform/path_text.h"
#include "support/file_access.h"
#include "support/os_failure.h"
#include "support/scratch.h"

namespace nimbrel::platform {
namespace {

using namespace nimbrel::platform::testing;
using namespace nimbrel::testing;
namespace fs = std::filesystem;

using Files = ScratchTest;

TEST_F(Files, WriteCreatesThenReplacesTheWholeFile) {
    const fs::path file = scratch() / "status.json";
    ASSERT_TRUE(write_file(file, std::string(4096, 'x')));
    ASSERT_TRUE(write_file(file, "{}"));
    EXPECT_EQ(read_bytes(file), "{}") << "a shorter text leaves nothing of the old one";
    auto read = read_file(file);
    ASSERT_TRUE(read) << read.error();
    EXPECT_EQ(*read, "{}");
    ASSERT_TRUE(write_file(file, ""));
    EXPECT_EQ(read_bytes(file), "");
}

TEST_F(Files, BinaryContentIsWrittenAsIs) {
    const std::string bytes("line\r\nnext\n\0\xff", 13);
    const fs::path file = scratch() / "bytes";
    ASSERT_TRUE(write_file(file, bytes));
    EXPECT_EQ(read_bytes(file), bytes);
}

TEST_F(Files, OwnerOnlyOnCreationAndOnEveryRewrite) {
    if (file_access_lists_are_approximated()) GTEST_SKIP() << "Wine widens a file's access list";
    const fs::path key = scratch() / "ca_key.pem";
    ASSERT_TRUE(write_file(key, "secret", FileAccess::OwnerOnly));
    EXPECT_TRUE(private_to_current_user(key));

    // A key file left readable by others (by hand, or by an older program) is narrowed again
    // before the new key goes in.
    ASSERT_TRUE(open_to_everyone(key));
    ASSERT_FALSE(private_to_current_user(key));
    ASSERT_TRUE(write_file(key, "new secret", FileAccess::OwnerOnly));
    EXPECT_TRUE(private_to_current_user(key));
    EXPECT_EQ(read_bytes(key), "new secret");
}

TEST_F(Files, RefusesToWriteThroughALink) {
    const fs::path target = scratch() / "elsewhere.txt";
    write_bytes(target, "keep me");
    const fs::path link = scratch() / "ca_key.pem";
    std::error_code error;
    fs::create_symlink(target, link, error);
    if (error) GTEST_SKIP() << "this system does not let the test make a symbolic link: " << error.message();

    auto refused = write_file(link, "overwrite", FileAccess::OwnerOnly);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(is_os_failure(refused.error(), "", is_a_link));
    EXPECT_EQ(read_bytes(target), "keep me");

    // A path the user picked may be a link of the user's own.
    ASSERT_TRUE(write_file(link, "exported", FileAccess::Default, LinkPolicy::Follow));
    EXPECT_EQ(read_bytes(target), "exported");
}

TEST_F(Files, FailuresCarryTheSystemsCode) {
    auto missing = read_file(scratch() / "missing.pem");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(is_os_failure(missing.error(), "", no_such_file));

    auto no_folder = write_file(scratch() / "no-folder" / "marker", "x");
    ASSERT_FALSE(no_folder);
    EXPECT_TRUE(is_os_failure(no_folder.error(), "", no_such_folder));
    EXPECT_FALSE(fs::exists(scratch() / "no-folder"));

    fs::create_directory(scratch() / "ca_key.pem");
    auto folder = read_file(scratch() / "ca_key.pem");
    ASSERT_FALSE(folder);
    EXPECT_TRUE(is_os_failure(folder.error(), "", is_a_folder));
    auto over_folder = write_file(scratch() / "ca_key.pem", "x");
    ASSERT_FALSE(over_folder);
}

TEST_F(Files, RemoveTakesFilesOnlyAndMissingIsNoFailure) {
    const fs::path file = scratch() / "ca_cert.pem";
    write_bytes(file, "x");
    ASSERT_TRUE(remove_file_if_exists(file));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(remove_file_if_exists(file)) << "already gone";
    EXPECT_TRUE(remove_file_if_exists(scratch() / "no-folder" / "x")) << "folder gone too";

    fs::create_directory(file);
    auto folder = remove_file_if_exists(file);
    ASSERT_FALSE(folder);
    EXPECT_TRUE(is_os_failure(folder.error(), "", is_a_folder));
    EXPECT_TRUE(fs::is_directory(file)) << "an empty folder of that name is not removed";
}

TEST_F(Files, ExistenceFollowsTheFileSystem) {
    EXPECT_FALSE(path_exists(scratch() / "x"));
    write_bytes(scratch() / "x", "");
    EXPECT_TRUE(path_exists(scratch() / "x"));
    EXPECT_TRUE(path_exists(scratch())) << "a folder counts";
}

TEST_F(Files, NonAsciiNamesRoundTripAsUtf8) {
    const std::string name = "证书-Zertifikat-сертификат.pem";
    const fs::path file = scratch() / path_from_utf8(name);
    ASSERT_TRUE(write_file(file, "x"));
    EXPECT_EQ(path_to_utf8(file.filename()), name);
    bool listed = false;
    for (const auto& entry : fs::directory_iterator(scratch())) {
        listed = listed || path_to_utf8(entry.path().filename()) == name;
    }
    EXPECT_TRUE(listed) << "the name on disk is the UTF-8 text, not its bytes in another code page";
    EXPECT_TRUE(read_file(file));
}

}  // namespace
}  // namespace nimbrel::platform
