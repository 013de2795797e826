// The path group's commands on Chinese folder and file names: the page's UTF-8 text comes back
// as it went in, on both systems (the Windows build reads a path's narrow text in the system's
// code page, which cannot hold these names).
#include <gtest/gtest.h>

#include "shell/plugins.h"

namespace nimbrel::shell {
namespace {

using model::Json;

// The separator the system writes when it rebuilds a path.
#ifdef _WIN32
#define SEP "\\"
#else
#define SEP "/"
#endif

struct Case {
    const char* command;
    Json args;
    Json answer;
};

TEST(PathCommands, KeepChineseNamesIntact) {
    const Case cases[] = {
        {"basename", Json{{"path", "/tmp/抓包记录/会话 一.har"}}, "会话 一.har"},
        {"dirname", Json{{"path", "/tmp/抓包记录/会话.har"}}, "/tmp/抓包记录"},
        {"extname", Json{{"path", "/tmp/抓包记录/会话.导出"}}, "导出"},
        {"is_absolute", Json{{"path", "抓包记录/会话.har"}}, false},
        {"normalize", Json{{"path", "/tmp/./抓包记录/../导出/会话.har"}},
         SEP "tmp" SEP "导出" SEP "会话.har"},
        {"join", Json{{"paths", Json::array({"/tmp", "抓包记录", "../导出", "会话.har"})}},
         SEP "tmp" SEP "导出" SEP "会话.har"},
#ifdef _WIN32
        {"basename", Json{{"path", "C:\\Users\\张三\\下载\\会话.har"}}, "会话.har"},
        {"dirname", Json{{"path", "C:\\Users\\张三\\下载\\会话.har"}}, "C:\\Users\\张三\\下载"},
        {"is_absolute", Json{{"path", "C:\\Users\\张三"}}, true},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.command) + " " + c.args.dump());
        const auto answer = path_command(c.command, c.args);
        ASSERT_TRUE(answer);
        ASSERT_TRUE(*answer) << answer->error();
        EXPECT_EQ(answer->value(), c.answer);
    }
}

TEST(PathCommands, AnswerNothingForOtherNames) { EXPECT_FALSE(path_command("set_title", Json::object())); }

}  // namespace
}  // namespace nimbrel::shell
