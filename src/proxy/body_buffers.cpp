#include "proxy/body_buffers.h"

#include <mutex>
#include <vector>

namespace nimbrel::proxy {

namespace {

struct Keep {
    std::mutex mutex;
    std::vector<std::string> buffers;
    std::size_t bytes = 0;
};

Keep& keep() {
    // Never destroyed: buffers may come back from tasks that outlive static destruction.
    static Keep* const instance = new Keep;
    return *instance;
}

}  // namespace

void keep_body_buffer(std::string& body) noexcept {
    std::string buffer = std::move(body);
    body = std::string();
    if (buffer.capacity() < kept_body_buffer_min) return;
    Keep& k = keep();
    std::lock_guard lock(k.mutex);
    if (k.buffers.size() >= kept_body_buffers_max || k.bytes + buffer.capacity() > kept_body_bytes_max)
        return;
    try {
        k.buffers.reserve(kept_body_buffers_max);
    } catch (...) {
        return;
    }
    k.bytes += buffer.capacity();
    k.buffers.push_back(std::move(buffer));
}

std::string take_body_buffer(std::size_t least, std::size_t ideal) {
    Keep& k = keep();
    std::lock_guard lock(k.mutex);
    std::size_t best = k.buffers.size();
    for (std::size_t i = 0; i < k.buffers.size(); ++i) {
        const std::size_t capacity = k.buffers[i].capacity();
        if (capacity < least) continue;
        if (best == k.buffers.size()) {
            best = i;
            continue;
        }
        const std::size_t chosen = k.buffers[best].capacity();
        // The smallest that reaches the ideal; short of that, the largest.
        const bool better =
            capacity >= ideal ? (chosen < ideal || capacity < chosen) : (chosen < ideal && capacity > chosen);
        if (better) best = i;
    }
    if (best == k.buffers.size()) return std::string();
    std::string taken = std::move(k.buffers[best]);
    k.buffers.erase(k.buffers.begin() + static_cast<std::ptrdiff_t>(best));
    k.bytes -= taken.capacity();
    return taken;
}

void drop_kept_body_buffers() noexcept {
    std::vector<std::string> dropped;
    {
        Keep& k = keep();
        std::lock_guard lock(k.mutex);
        dropped.swap(k.buffers);
        k.bytes = 0;
    }
}

}  // namespace nimbrel::proxy
