#include "proxy/message_head.h"

#include "text/ascii.h"

namespace nimbrel::proxy {

std::optional<std::string_view> first_field_value(const HeadFields& fields, std::string_view name) {
    for (const auto& field : fields) {
        if (text::equals_ignoring_ascii_case(field.name, name)) return std::string_view(field.value);
    }
    return std::nullopt;
}

bool has_field(const HeadFields& fields, std::string_view name) {
    return first_field_value(fields, name).has_value();
}

}  // namespace nimbrel::proxy
