// The registry stand-in of systems without a registry: values kept in a file, as the
// Windows registry keeps them. (Windows builds it too, for tests that leave the user's
// registry alone.)

#include <gtest/gtest.h>

#include "platform/files.h"
#include "platform/registry.h"
#include "support/scratch.h"

namespace nimbrel::platform {
namespace {

using namespace nimbrel::testing;
namespace fs = std::filesystem;

// The stand-in answers with the texts of the Windows registry.
const std::string access_denied = "Access is denied. (os error 5)";
const std::string not_found = "The system cannot find the file specified. (os error 2)";

/// The stand-in's file is scratch()/registry.json, missing at the start.
class FileRegistryTest : public ScratchTest {
protected:
    fs::path registry_file() const { return scratch() / "registry.json"; }

    std::unique_ptr<RegistryKey> open(RegistryAccess access) {
        auto key = registry().open_internet_settings(access);
        EXPECT_TRUE(key.ok()) << key.error();
        return key ? std::move(key).value() : nullptr;
    }

    /// The stand-in kept in `file` (registry_file() by default): on POSIX the system's own,
    /// pointed there through the environment; on Windows, whose system registry is the real
    /// one, a stand-in made on that file.
    Registry& registry(std::optional<fs::path> file = std::nullopt) {
#ifdef _WIN32
        if (file || !registry_) registry_ = make_file_registry(file.value_or(registry_file()));
        return *registry_;
#else
        if (file) registry_file_.emplace(registry_file_variable, file->string());
        return system_registry();
#endif
    }

private:
#ifdef _WIN32
    std::unique_ptr<Registry> registry_;
#else
    std::optional<ScopedEnv> registry_file_{std::in_place, registry_file_variable, registry_file().string()};
#endif
};

TEST_F(FileRegistryTest, LocationComesFromTheEnvironment) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows keeps the key in its own registry: the stand-in's location is POSIX's";
#else
    auto path = file_registry_path();
    ASSERT_TRUE(path.ok());
    EXPECT_EQ(*path, registry_file());
    {
        ScopedEnv unset(registry_file_variable, "");
        ScopedEnv config("XDG_CONFIG_HOME", (scratch() / "config").string());
        EXPECT_EQ(*file_registry_path(), scratch() / "config" / "nimbrel-capture" / "internet-settings.json");
        ScopedEnv relative_config("XDG_CONFIG_HOME", "relative");
        ScopedEnv home("HOME", (scratch() / "home").string());
        EXPECT_EQ(*file_registry_path(),
                  scratch() / "home" / ".config" / "nimbrel-capture" / "internet-settings.json");
    }
#endif
}

TEST_F(FileRegistryTest, StoresValuesAsTheRegistryDoes) {
    {
        auto key = open(RegistryAccess::Write);
        ASSERT_TRUE(key->set_dword("ProxyEnable", 0x01020304).ok());
        ASSERT_TRUE(key->set_string("ProxyServer", "h:1 代").ok());
        ASSERT_TRUE(key->set_string("Empty", "").ok());
    }
    auto key = open(RegistryAccess::Read);
    auto enable = key->query_value("ProxyEnable");
    ASSERT_TRUE(enable.ok());
    EXPECT_EQ(*enable, (RegistryValue{registry_type::dword, {0x04, 0x03, 0x02, 0x01}}));
    auto server = key->query_value("proxyserver");  // names are case-insensitive
    ASSERT_TRUE(server.ok());
    EXPECT_EQ(*server,
              (RegistryValue{registry_type::sz, {'h', 0, ':', 0, '1', 0, ' ', 0, 0xE3, 0x4E, 0, 0}}));
    EXPECT_EQ(*key->query_value("Empty"), (RegistryValue{registry_type::sz, {0, 0}}));

    auto missing = key->query_value("Nope");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), not_found);
}

TEST_F(FileRegistryTest, OverwriteKeepsTheFirstSpellingAndDeleteRemoves) {
    auto key = open(RegistryAccess::Write);
    ASSERT_TRUE(key->set_dword("ProxyEnable", 1).ok());
    ASSERT_TRUE(key->set_dword("PROXYENABLE", 0).ok());
    EXPECT_NE(read_bytes(registry_file()).find("\"ProxyEnable\""), std::string::npos);
    EXPECT_EQ(read_bytes(registry_file()).find("PROXYENABLE"), std::string::npos);

    ASSERT_TRUE(key->delete_value("proxyEnable").ok());
    Status again = key->delete_value("ProxyEnable");
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), not_found);
}

TEST_F(FileRegistryTest, AccessIsCheckedPerHandle) {
    auto writer = open(RegistryAccess::Write);
    ASSERT_TRUE(writer->set_dword("ProxyEnable", 1).ok());
    auto query = writer->query_value("ProxyEnable");
    ASSERT_FALSE(query.ok());
    EXPECT_EQ(query.error(), access_denied);

    auto reader = open(RegistryAccess::Read);
    EXPECT_EQ(reader->set_dword("ProxyEnable", 0).error(), access_denied);
    EXPECT_EQ(reader->set_string("ProxyServer", "x").error(), access_denied);
    EXPECT_EQ(reader->delete_value("ProxyEnable").error(), access_denied);
}

TEST_F(FileRegistryTest, MissingFileIsAnEmptyKeyAndWritesLeaveNoTemporaryFiles) {
    auto reader = open(RegistryAccess::Read);
    EXPECT_FALSE(reader->query_value("ProxyEnable").ok());
    EXPECT_FALSE(fs::exists(registry_file()));

    auto writer = open(RegistryAccess::Write);
    ASSERT_TRUE(writer->set_dword("ProxyEnable", 1).ok());
    std::size_t files = 0;
    for (const auto& entry : fs::directory_iterator(scratch())) files += entry.is_regular_file();
    EXPECT_EQ(files, 1u) << "only the store itself";
}

TEST_F(FileRegistryTest, StoreInAMissingFolderIsCreatedOnFirstWrite) {
    auto nested =
        registry(scratch() / "a" / "b" / "store.json").open_internet_settings(RegistryAccess::Write);
    ASSERT_TRUE(nested) << nested.error();
    auto& writer = *nested;
    ASSERT_TRUE(writer->set_dword("ProxyEnable", 1).ok());
    EXPECT_TRUE(fs::exists(scratch() / "a" / "b" / "store.json"));
}

TEST_F(FileRegistryTest, DamagedStoreFailsToOpenAndIsNotOverwritten) {
    for (std::string damaged :
         {std::string("{"), std::string("[]"), std::string(R"({"values":[{"name":"x"}]})"),
          std::string(R"({"values":[{"name":"x","type":4,"data":"0g"}]})"),
          std::string(R"({"values":[{"name":"x","type":-1,"data":"00"}]})"),
          std::string(R"({"values":[{"name":"x","type":4294967296,"data":"00"}]})"),
          std::string(R"({"values":[["x",4,"00"]]})"),
          std::string(R"([[{"name":"x","type":4,"data":"00"}]])"), std::string(R"({"values":[]} {})")}) {
        write_bytes(registry_file(), damaged);
        for (auto access : {RegistryAccess::Read, RegistryAccess::Write}) {
            auto key = registry().open_internet_settings(access);
            ASSERT_FALSE(key.ok()) << damaged;
            EXPECT_EQ(key.error(), "The configuration registry database is corrupt. (os error 1009)");
        }
        EXPECT_EQ(read_bytes(registry_file()), damaged);
    }
}

TEST_F(FileRegistryTest, UnreadableStoreGivesTheSystemError) {
    fs::create_directory(registry_file());
    auto key = registry().open_internet_settings(RegistryAccess::Read);
    ASSERT_FALSE(key.ok());
    // The system's own text for reading a folder.
    EXPECT_EQ(key.error(), read_file(registry_file()).error());
}

TEST(Utf16, ConvertsBothWays) {
    EXPECT_EQ(utf8_to_utf16("a代\U0001F600"), (std::u16string{u'a', 0x4EE3, 0xD83D, 0xDE00}));
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', 0x4EE3, 0xD83D, 0xDE00}), "a代\U0001F600");
    EXPECT_EQ(utf16_to_utf8(std::u16string{0xD800, u'b'}), "\uFFFDb");
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'b', 0xDC00}), "b\uFFFD");
    EXPECT_EQ(utf8_to_utf16("\xff"
                            "a"),
              (std::u16string{0xFFFD, u'a'}));
    EXPECT_EQ(utf8_to_utf16("\xED\xA0\x80"), (std::u16string{0xFFFD, 0xFFFD, 0xFFFD}))
        << "no encoded surrogates";
}

}  // namespace
}  // namespace nimbrel::platform
