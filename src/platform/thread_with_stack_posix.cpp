#ifndef _WIN32

#include <pthread.h>

#include "platform/os_error.h"
#include "platform/thread_with_stack.h"

namespace nimbrel::platform {

namespace {

struct Job {
    const char* name;
    const std::function<void()>* body;
};

void* thread_body(void* data) {
    auto* job = static_cast<Job*>(data);
    pthread_setname_np(pthread_self(), job->name);
    (*job->body)();
    return nullptr;
}

}  // namespace

Result<void> run_on_thread_with_stack(std::size_t stack_bytes, const char* name,
                                      const std::function<void()>& body) {
    Job job{name, &body};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    int error = pthread_attr_setstacksize(&attributes, stack_bytes);
    pthread_t thread{};
    if (error == 0) error = pthread_create(&thread, &attributes, thread_body, &job);
    pthread_attr_destroy(&attributes);
    if (error != 0) return make_error(os_error_message(error));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace nimbrel::platform

#endif
