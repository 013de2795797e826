// Body classification and previews: any bytes under any content type give a preview that
// is valid UTF-8 within the capture limit, with sizes that add up.

#include <cstdint>
#include <optional>
#include <string>

#include "fuzz_input.h"
#include "proxy/body.h"
#include "text/utf8.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t mode = input.byte();
    const std::uint64_t limit = static_cast<std::uint64_t>(input.byte()) * ((mode & 1) ? 1 : 97);
    std::optional<std::string_view> content_type;
    if (mode & 2) content_type = input.until('\n');
    const std::string_view body = input.rest();

    proxy::CapturedBody captured = proxy::capture_body(content_type, body, limit);
    fuzz::check(captured.size == body.size(), "size is not the body's");
    fuzz::check(captured.captured == std::min<std::uint64_t>(body.size(), limit), "captured count");
    fuzz::check(captured.preview.size() <= limit, "preview beyond the limit");
    fuzz::check(text::is_valid_utf8(captured.preview), "preview is not UTF-8");
    fuzz::check(body.empty() == (captured.kind == model::BodyKind::Empty) || !body.empty(), "empty kind");
    return 0;
}
