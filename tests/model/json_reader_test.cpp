// Both JSON readers, text and parsed value, apply one set of record rules and word their
// faults alike; only what the text can hold and a parsed value cannot (a position, a key given
// twice, the members' written order) sets them apart.

#include "model/json_reader.h"

#include <gtest/gtest.h>

#include "model/json_text_reader.h"
#include "model/json_value_reader.h"

namespace nimbrel::model {
namespace {

struct Sample {
    bool flag = false;
    std::string name;
    std::optional<std::uint16_t> port;
    std::vector<std::string> tags;

    bool operator==(const Sample&) const = default;
};

constexpr std::array<JsonField<Sample>, 4> sample_fields{{
    {"flag", true, read_json_member<&Sample::flag>},
    {"name", true, read_json_member<&Sample::name>},
    {"port", false, read_json_member<&Sample::port>},
    {"tags", false, read_json_member<&Sample::tags>},
}};

Result<Sample> read_text(std::string_view text) {
    JsonTextReader reader(text);
    NIMBREL_TRY(Sample sample, read_json_record(reader, "struct Sample", sample_fields));
    NIMBREL_TRY(reader.finish());
    return sample;
}

Result<Sample> read_value(std::string_view text) {
    const Json value = Json::parse(text);
    JsonValueReader reader(value);
    return read_json_record(reader, "struct Sample", sample_fields);
}

// The text reader's message without " at line {} column {}".
std::string without_position(const std::string& message) {
    return message.substr(0, message.rfind(" at line "));
}

struct SameFault {
    const char* name;
    const char* json;
    const char* fault;
};

void PrintTo(const SameFault& row, std::ostream* out) { *out << row.name; }

class BothReaders : public ::testing::TestWithParam<SameFault> {};

TEST_P(BothReaders, NameTheFaultAlike) {
    auto from_text = read_text(GetParam().json);
    auto from_value = read_value(GetParam().json);
    ASSERT_FALSE(from_text.ok());
    ASSERT_FALSE(from_value.ok());
    EXPECT_EQ(from_value.error(), GetParam().fault);
    EXPECT_EQ(without_position(from_text.error()), GetParam().fault) << from_text.error();
}

INSTANTIATE_TEST_SUITE_P(
    Table, BothReaders,
    ::testing::Values(
        SameFault{"FlagAsNumber", R"({"flag":1})", "invalid type: integer `1`, expected a boolean"},
        SameFault{"FlagAsMap", R"({"flag":{}})", "invalid type: map, expected a boolean"},
        SameFault{"NameAsList", R"({"flag":true,"name":[]})", "invalid type: sequence, expected a string"},
        SameFault{"MissingName", R"({"flag":true,"port":null})", "missing field `name`"},
        SameFault{"PortTooLarge", R"({"flag":true,"name":"x","port":70000})",
                  "invalid value: integer `70000`, expected u16"},
        SameFault{"PortNegative", R"({"flag":true,"name":"x","port":-1})",
                  "invalid value: integer `-1`, expected u16"},
        SameFault{"PortFraction", R"({"flag":true,"name":"x","port":1.5})",
                  "invalid type: floating point `1.5`, expected u16"},
        SameFault{"TagsAsText", R"({"flag":true,"name":"x","tags":"a"})",
                  "invalid type: string \"a\", expected a sequence"},
        SameFault{"TagAsNumber", R"({"flag":true,"name":"x","tags":["a",2]})",
                  "invalid type: integer `2`, expected a string"},
        SameFault{"ShortArray", R"([true])", "invalid length 1, expected struct Sample with 4 elements"},
        SameFault{"ArrayElementChecked", R"([true,7])", "invalid type: integer `7`, expected a string"},
        SameFault{"Text", R"("x")", "invalid type: string \"x\", expected struct Sample"},
        SameFault{"Null", "null", "invalid type: null, expected struct Sample"},
        SameFault{"ControlCharactersQuoted", R"({"flag":"a\n\u0000\u001f\u007f\"\\"})",
                  R"(invalid type: string "a\n\0\u{1f}\u{7f}\"\\", expected a boolean)"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BothReaders, ReadTheSameRecord) {
    const Sample expected{true, "x", 8080, {"a", "b"}};
    for (const char* json :
         {R"({"tags":["a","b"],"port":8080,"other":{"deep":[1,{}]},"name":"x","flag":true})",
          R"([true,"x",8080,["a","b"]])"}) {
        auto from_text = read_text(json);
        ASSERT_TRUE(from_text.ok()) << from_text.error();
        EXPECT_EQ(*from_text, expected);
        auto from_value = read_value(json);
        ASSERT_TRUE(from_value.ok()) << from_value.error();
        EXPECT_EQ(*from_value, expected);
    }
    auto absent = read_text(R"({"flag":false,"name":"","port":null})");
    ASSERT_TRUE(absent.ok()) << absent.error();
    EXPECT_EQ(*absent, Sample{});
}

TEST(BothReaders, DifferWhereTheirInputsDo) {
    // Only text can give a key twice; a parsed value kept one of them.
    const char* twice = R"({"flag":true,"flag":false,"name":"x"})";
    EXPECT_EQ(read_text(twice).error(), "duplicate field `flag` at line 1 column 19");
    EXPECT_TRUE(read_value(twice).ok());
    // Text is read in its written order; a parsed value's keys in ascending byte order.
    const char* two_faults = R"({"name":5,"flag":1})";
    EXPECT_EQ(read_text(two_faults).error(),
              "invalid type: integer `5`, expected a string at line 1 column 9");
    EXPECT_EQ(read_value(two_faults).error(), "invalid type: integer `1`, expected a boolean");
    // An array one element too long.
    const char* long_array = R"([true,"x",null,[],0])";
    EXPECT_EQ(read_text(long_array).error(),
              "invalid length 5, expected struct Sample with 4 elements at line 1 column 20");
    EXPECT_EQ(read_value(long_array).error(), "invalid length 5, expected fewer elements in array");
}

}  // namespace
}  // namespace nimbrel::model
