#pragma once
// The head of an HTTP/1 message as the engine keeps it: the start line and the fields in the
// order they came, each name as received. Beast's own field map cannot hold a name or value
// of 64 KiB or more; a head may be up to max_head_bytes whatever its shape, so the engine
// keeps its heads itself and uses Beast only to read the wire format.

#include <ostream>  // first: Beast's verb.hpp streams verbs without including it

// Beast's verbs name the methods.
#include <boost/beast/http/verb.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "model/message_parts.h"

namespace nimbrel::proxy {

/// The fields of a head, in arrival order, names in the case received and values as the
/// parser gives them (surrounding white space removed).
using HeadFields = model::HeaderList;

/// A request head as received.
struct RequestHead {
    /// Beast's verb for the method, `unknown` for an extension method.
    boost::beast::http::verb method = boost::beast::http::verb::unknown;
    /// The method's own text ("GET", or an extension method as received).
    std::string method_text;
    /// The request target as received.
    std::string target;
    /// 10 for HTTP/1.0, 11 for HTTP/1.1.
    unsigned version = 11;
    HeadFields fields;
};

/// A response head as received.
struct ResponseHead {
    unsigned status = 0;
    std::string reason;
    /// 10 for HTTP/1.0, 11 for HTTP/1.1.
    unsigned version = 11;
    HeadFields fields;
};

/// The value of the first field named `name` (any ASCII case), or nullopt.
std::optional<std::string_view> first_field_value(const HeadFields& fields, std::string_view name);

/// True when a field named `name` (any ASCII case) is present.
bool has_field(const HeadFields& fields, std::string_view name);

}  // namespace nimbrel::proxy
