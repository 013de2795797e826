#include "capture/mobile.h"

#include <gtest/gtest.h>

#include "capture/capture_fixture.h"

namespace nimbrel::capture::testing {
namespace {

class Mobile : public CaptureTest {
protected:
    void listen_on(const std::string& address, std::uint16_t port = 8899) {
        Json settings = loopback_settings(true);
        settings["listenAddress"] = address;
        settings["port"] = port;
        ok("update_settings", Json{{"settings", settings}});
    }
};

TEST_F(Mobile, HostRules) {
    probe_->answer("8.8.8.8", "192.168.1.20");
    probe_->answer("1.1.1.1", "192.168.1.20");
    struct Case {
        std::string listen;
        bool probes;
        std::string host;
        std::string cert_url;
    };
    const Case cases[] = {
        {"0.0.0.0", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {" \t\n", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"127.0.0.1", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"127.9.8.7", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"169.254.3.4", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"255.255.255.255", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"::", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"::1", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"0:0:0:0:0:0:0:1", true, "192.168.1.20", "http://192.168.1.20:8899/cert"},
        {"192.168.1.9", false, "192.168.1.9", "http://192.168.1.9:8899/cert"},
        {"8.8.4.4", false, "8.8.4.4", "http://8.8.4.4:8899/cert"},
        {"  10.0.0.5 \u3000\u00a0", false, "10.0.0.5", "http://10.0.0.5:8899/cert"},
        {"169.253.0.1", false, "169.253.0.1", "http://169.253.0.1:8899/cert"},
        {"2001:0DB8:0000:0000:0000:0000:0000:0001", false, "2001:db8::1", "http://[2001:db8::1]:8899/cert"},
        {"2001:db8:0:1:0:0:1:1", false, "2001:db8:0:1::1:1", "http://[2001:db8:0:1::1:1]:8899/cert"},
        {"2001:db8:0:0:1:0:0:1", false, "2001:db8::1:0:0:1", "http://[2001:db8::1:0:0:1]:8899/cert"},
        {"1:0:2:3:4:5:6:7", false, "1:0:2:3:4:5:6:7", "http://[1:0:2:3:4:5:6:7]:8899/cert"},
        {"FE80::1", false, "fe80::1", "http://[fe80::1]:8899/cert"},
        {"::FFFF:192.168.1.1", false, "::ffff:192.168.1.1", "http://[::ffff:192.168.1.1]:8899/cert"},
        {"my-pc.local", false, "my-pc.local", "http://my-pc.local:8899/cert"},
        {" My-PC ", false, "My-PC", "http://My-PC:8899/cert"},
        {"[::1]", false, "[::1]", "http://[::1]:8899/cert"},
        {"host:8080", false, "host:8080", "http://[host:8080]:8899/cert"},
        {"fe80::1%eth0", false, "fe80::1%eth0", "http://[fe80::1%eth0]:8899/cert"},
        {"10.0.0.5:8899", false, "10.0.0.5:8899", "http://[10.0.0.5:8899]:8899/cert"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("listen address \"" + c.listen + "\"");
        listen_on(c.listen);
        int calls_before = probe_->calls();
        EXPECT_EQ(ok_text("get_mobile_setup_info"),
                  model::to_compact_json(Json{{"host", c.host}, {"port", 8899}, {"certUrl", c.cert_url}}));
        EXPECT_EQ(probe_->calls() > calls_before, c.probes);
    }
    listen_on("10.1.2.3", 0);
    EXPECT_EQ(ok_text("get_mobile_setup_info"),
              R"({"host":"10.1.2.3","port":0,"certUrl":"http://10.1.2.3:0/cert"})");
}

TEST_F(Mobile, ProbePrefersAPrivateAddress) {
    struct Case {
        std::optional<std::string> first;
        std::optional<std::string> second;
        std::optional<std::string> chosen;  // nothing: the error text
    };
    const Case cases[] = {
        {"100.64.0.7", "192.168.0.4", "192.168.0.4"}, {"100.64.0.7", "100.64.0.9", "100.64.0.7"},
        {"172.31.0.2", "10.0.0.1", "172.31.0.2"},     {"172.32.0.2", "172.16.0.1", "172.16.0.1"},
        {std::nullopt, "100.64.0.9", "100.64.0.9"},   {"fe80::1", "127.0.0.1", std::nullopt},
        {"0.0.0.0", "169.254.1.1", std::nullopt},     {std::nullopt, std::nullopt, std::nullopt},
    };
    listen_on("0.0.0.0");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first.value_or("-") + " / " + c.second.value_or("-"));
        probe_->answer("8.8.8.8", c.first);
        probe_->answer("1.1.1.1", c.second);
        auto reply = call("get_mobile_setup_info");
        if (c.chosen) {
            ASSERT_TRUE(reply) << reply.error();
            EXPECT_EQ(reply->at("host"), *c.chosen);
        } else {
            ASSERT_FALSE(reply);
            EXPECT_EQ(reply.error(),
                      "无法自动检测局域网 IPv4 地址，请确认电脑已连接 "
                      "Wi\u2011Fi/局域网，或在设置中手动填写可被手机访问的监听地址。");
            EXPECT_EQ(reply.error().size(), 150u);
        }
    }
}

TEST(MobileText, CanonicalIpv6) {
    const unsigned char all_zero[16] = {};
    EXPECT_EQ(canonical_ipv6_text(all_zero), "::");
    const unsigned char tail[16] = {0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(canonical_ipv6_text(tail), "2001:db8::");
    const unsigned char full[16] = {0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6, 0, 7, 0xab, 0xcd};
    EXPECT_EQ(canonical_ipv6_text(full), "1:2:3:4:5:6:7:abcd");
}

}  // namespace
}  // namespace nimbrel::capture::testing
