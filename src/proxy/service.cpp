#include "proxy/service.h"

#include <utility>

namespace nimbrel::proxy {

Reply Reply::text(unsigned status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
}

ServiceOutcome ServiceOutcome::failed(std::string library_error) {
    ServiceOutcome outcome;
    outcome.reply = make_error(std::move(library_error));
    return outcome;
}

}  // namespace nimbrel::proxy
