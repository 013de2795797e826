// The recovery marker reader: any file content gives a snapshot or an error text, and a
// snapshot read back from its own JSON is the same snapshot.

#include <cstdint>
#include <string>

#include "fuzz_input.h"
#include "model/json.h"
#include "sysproxy/snapshot.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    auto snapshot = sysproxy::parse_recovery_snapshot(text);
    if (!snapshot) {
        fuzz::check(!snapshot.error().empty(), "an empty error text");
        return 0;
    }
    const std::string written =
        sysproxy::to_json(snapshot.value()).dump(2, ' ', false, model::Json::error_handler_t::replace);
    auto again = sysproxy::parse_recovery_snapshot(written);
    fuzz::check(again.ok(), "a written snapshot cannot be read", written);
    // Text that is not valid UTF-8 is written with replacement characters; only valid text
    // must come back unchanged.
    if (written ==
        sysproxy::to_json(snapshot.value()).dump(2, ' ', false, model::Json::error_handler_t::ignore)) {
        fuzz::check(again.value() == snapshot.value(), "a snapshot changed on its way through the marker",
                    written);
    }
    return 0;
}
