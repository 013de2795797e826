// The session filter: any record and any filter give an answer, and a filter that leaves
// every field empty passes every record.

#include <cstdint>
#include <string>

#include "capture/sessions.h"
#include "fuzz_input.h"
#include "text/unicode.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t status = input.byte();
    model::SessionDetail record;
    record.method = std::string(input.until('\n'));
    record.host = std::string(input.until('\n'));
    record.path = std::string(input.until('\n'));
    record.url = std::string(input.until('\n'));
    record.contentType = std::string(input.until('\n'));
    record.scheme = std::string(input.until('\n'));
    if (status != 0) record.status = status * 3;
    capture::SessionFilter filter;
    filter.query = std::string(input.until('\n'));
    filter.method = std::string(input.until('\n'));
    filter.statusGroup = std::string(input.until('\n'));
    filter.scheme = std::string(input.until('\n'));
    filter.type = std::string(input.rest());

    (void)capture::session_matches_filter(record, text::to_unicode_lowercase(filter.query), filter);
    fuzz::check(capture::session_matches_filter(record, "", capture::SessionFilter{}),
                "an empty filter refused a record");
    return 0;
}
