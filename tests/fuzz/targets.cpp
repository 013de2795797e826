// Request targets and CONNECT authorities: the splitters must return a value or an error
// text for any text, and what they return must be usable where it goes.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "proxy/connect_authority.h"
#include "proxy/target.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t default_port = input.byte();
    const std::string_view target = input.rest();

    (void)proxy::classify_target(target);
    if (auto absolute = proxy::absolute_target(target)) {
        fuzz::check(!absolute->host.empty(), "empty host accepted", target);
        fuzz::check(!absolute->path.empty(), "empty path", target);
        auto address = proxy::upstream_address(absolute->host, default_port);
        (void)address;
        const std::string origin = proxy::origin_form_target(absolute->path);
        fuzz::check(origin.front() == '/', "origin form without a slash", origin);
    }
    const std::string path = proxy::path_and_query_of(target);
    fuzz::check(!path.empty(), "empty path and query", target);
    const std::string origin = proxy::origin_form_target(path);
    fuzz::check(origin == "*" || origin.front() == '/', "unusable origin-form target", origin);
    fuzz::check(!proxy::path_without_query(target).empty(), "empty helper path", target);
    (void)proxy::parse_port(target);
    (void)proxy::is_valid_header_value(target);

    if (auto authority = proxy::connect_target_authority(target)) {
        fuzz::check(!authority->empty(), "empty CONNECT authority", target);
        if (auto parsed = proxy::parse_connect_authority(*authority)) {
            fuzz::check(!parsed->host.empty(), "empty CONNECT host", *authority);
        }
    }
    (void)proxy::parse_connect_authority(target);
    return 0;
}
