#pragma once
// Reading HTTP/1.1 responses from a blocking socket, for the load generators: only what a
// benchmark's own origin and the proxy send back (a head and a Content-Length body).

#include <sys/socket.h>
#include <sys/types.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "text/ascii.h"

namespace nimbrel::bench {

/// The Content-Length of a response head (its lines up to the blank line), 0 when it has none.
inline std::size_t content_length(std::string_view head) {
    static constexpr std::string_view name = "content-length:";
    for (std::size_t at = head.find("\r\n"); at != std::string_view::npos; at = head.find("\r\n", at + 2)) {
        std::string_view line = head.substr(at + 2);
        if (line.size() < name.size() || !text::equals_ignoring_ascii_case(line.substr(0, name.size()), name))
            continue;
        return std::strtoull(std::string(line.substr(name.size(), line.find("\r\n") - name.size())).c_str(),
                             nullptr, 10);
    }
    return 0;
}

/// Reads one response framed by Content-Length from `fd`, keeping bytes read past it in
/// `pending`; false on an error or a close before its end.
inline bool read_response(int fd, std::string& pending) {
    char chunk[16384];
    for (;;) {
        std::size_t end = pending.find("\r\n\r\n");
        if (end != std::string::npos) {
            std::size_t total = end + 4 + content_length(std::string_view(pending).substr(0, end + 2));
            while (pending.size() < total) {
                ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
                if (got <= 0) return false;
                pending.append(chunk, static_cast<std::size_t>(got));
            }
            pending.erase(0, total);
            return true;
        }
        ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
        if (got <= 0) return false;
        pending.append(chunk, static_cast<std::size_t>(got));
    }
}

}  // namespace nimbrel::bench
