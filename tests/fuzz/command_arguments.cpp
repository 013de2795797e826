// The readers of command arguments: any JSON value gives a record or an error text.

#include <cstdint>
#include <string>

#include "capture/arguments.h"
#include "fuzz_input.h"
#include "model/json.h"
#include "model/json_value_reader.h"

using namespace nimbrel;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    const std::uint8_t reader = input.byte();
    const std::string_view text = input.rest();
    model::Json value = model::Json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded()) return 0;
    switch (reader % 4) {
        case 0: {
            auto settings = capture::read_app_settings(value);
            if (!settings) fuzz::check(!settings.error().empty(), "empty error text");
            break;
        }
        case 1: {
            auto filter = capture::read_session_filter(value);
            if (!filter) fuzz::check(!filter.error().empty(), "empty error text");
            break;
        }
        case 2: {
            auto options = capture::read_export_options(value);
            if (!options) fuzz::check(!options.error().empty(), "empty error text");
            break;
        }
        default:
            (void)capture::read_string(value);
            (void)model::describe_json_value(value);
            break;
    }
    return 0;
}
