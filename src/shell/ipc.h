#pragma once
// The page side of the command and event bridge, kept free of GTK so it can be tested alone:
// the script injected into the page, the parsing of the page's messages, the per-page listener
// registry and the batched delivery script.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "model/json.h"
#include "model/result.h"

namespace nimbrel::shell {

using model::Json;

/// Origin of the application's own pages. WebKitGTK serves a scheme of the program's own;
/// WebView2 answers requests for a host under https that the shell intercepts before they
/// leave the web view (a name under .localhost, which no name server can hand to anyone else).
#ifdef _WIN32
inline constexpr std::string_view app_scheme = "https";
inline constexpr std::string_view app_origin = "https://nimbrel.localhost";
#else
inline constexpr std::string_view app_scheme = "nimbrel";
inline constexpr std::string_view app_origin = "nimbrel://localhost";
#endif

/// True when `uri` is a page of the application's own origin (exact scheme and host).
bool is_app_uri(std::string_view uri);

/// The application-relative address `path` ("index.html") as a full URI of the own origin.
std::string app_uri(std::string_view path);

/// A fresh random token for the bridge (32 hex digits), drawn from the system's random source.
std::string make_bridge_token();

/// The script injected at document start into the top frame of the application's pages: it
/// defines `window.__NIMBREL_IPC__` (invoke, transformCallback, unregisterCallback,
/// unregisterListener) and the delivery entry point the shell calls. The token stays inside the
/// script's closure, so only that frame's bridge can produce accepted messages.
std::string bridge_script(std::string_view token, std::string_view message_handler);

/// One command as the page sent it.
struct PageCommand {
    std::string document;       ///< random id of the page document that sent it
    std::string command;        ///< "get_app_status", "plugin:event|listen", ...
    Json args;                  ///< the argument object ({} when the page sent none)
    std::uint32_t resolve = 0;  ///< callback id that receives the reply
    std::uint32_t reject = 0;   ///< callback id that receives the error text
};

/// Parses one message of the page. Refuses (with a reason) a message that is not ours: wrong
/// or missing token, malformed JSON, missing callback ids.
Result<PageCommand> parse_page_message(std::string_view text, std::string_view token);

/// Text used when a page message is refused before it reaches any command.
inline constexpr std::string_view refused_origin_text =
    "command refused: the page is not part of the application";

/// Listeners the pages registered with "plugin:event|listen". Main thread only.
class ListenerRegistry {
public:
    struct Listener {
        std::uint32_t event_id = 0;
        std::uint64_t view = 0;
        std::string document;
        std::uint32_t callback = 0;
    };

    /// Adds a listener and returns its new event id (never 0).
    std::uint32_t listen(std::string event, std::uint64_t view, std::string document, std::uint32_t callback);
    /// Removes the listener `event_id` of `event`; false when it was not registered.
    bool unlisten(std::string_view event, std::uint32_t event_id);
    /// Drops every listener of a view (its page was replaced or the view is gone).
    void forget_view(std::uint64_t view);
    /// Drops the listeners of `view` that belong to another document than `document`.
    void keep_only_document(std::uint64_t view, std::string_view document);
    /// The listeners of `event`, in registration order.
    std::vector<Listener> listeners(std::string_view event) const;
    /// Number of listeners across all events.
    std::size_t size() const;

private:
    std::map<std::string, std::vector<Listener>, std::less<>> by_event_;
    std::uint32_t next_id_ = 1;
};

/// Collects what is due for one page during a drain and turns it into one script, so that a
/// burst of events costs one round trip to the web process instead of one per event.
class DeliveryBatch {
public:
    /// A reply for the callback `callback` of the page document `document`; `value_json` is the
    /// serialised value handed to the callback.
    void add_callback(std::string_view document, std::uint32_t callback, std::string_view value_json);
    /// An event for the given listeners of one document; each gets {event, id, payload}.
    void add_event(std::string_view document, std::string_view event, std::string_view payload_json,
                   const std::vector<std::pair<std::uint32_t, std::uint32_t>>& callbacks_and_ids);
    bool empty() const { return entries_ == 0; }
    std::size_t entries() const { return entries_; }
    std::size_t bytes() const { return body_.size(); }
    /// The script to evaluate in the page; resets the batch.
    std::string take_script();

private:
    std::string body_;
    std::size_t entries_ = 0;
};

/// A JSON text literal for `text` (quotes and escapes added).
std::string json_string(std::string_view text);

/// `json` (valid UTF-8 JSON) with every character outside ASCII written as a \u escape. The
/// page receives the same values, but the web engine keeps a pure-ASCII script in one byte per
/// character instead of two; invalid UTF-8 becomes U+FFFD.
std::string ascii_json(std::string json);

}  // namespace nimbrel::shell
