// Stop requests on POSIX systems: SIGINT and SIGTERM.
#ifndef _WIN32

#include <pthread.h>

#include <csignal>

#include "platform/stop_request.h"

namespace nimbrel::platform {

namespace {

sigset_t& stop_signals() {
    static sigset_t signals;
    return signals;
}

}  // namespace

void prepare_stop_requests() {
    sigemptyset(&stop_signals());
    sigaddset(&stop_signals(), SIGINT);
    sigaddset(&stop_signals(), SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop_signals(), nullptr);
}

void wait_for_stop_request() {
    int received = 0;
    sigwait(&stop_signals(), &received);
}

}  // namespace nimbrel::platform

#endif  // !_WIN32
