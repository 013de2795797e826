#include "platform/random.h"

#ifdef _WIN32
#include "platform/windows_api.h"
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <sys/random.h>

#include <cerrno>
#endif

#include <array>
#include <cstring>
#include <stdexcept>

#include "platform/per_thread.h"

namespace nimbrel::platform {

namespace {

/// Fills `bytes` from the system's cryptographic random source: BCryptGenRandom with the
/// system's preferred generator on Windows, getrandom elsewhere.
void fill_random(unsigned char* bytes, std::size_t size) {
#ifdef _WIN32
    if (!BCRYPT_SUCCESS(
            BCryptGenRandom(nullptr, bytes, static_cast<ULONG>(size), BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
        throw std::runtime_error("random source failed");
#else
    while (size > 0) {
        ssize_t got = ::getrandom(bytes, size, 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("random source failed");
        }
        bytes += got;
        size -= static_cast<std::size_t>(got);
    }
#endif
}

// Random bytes for the ids of one thread, drawn from the system 64 ids at a time: every draw
// is a system call, and an id is made for every exchange.
class IdBytes {
public:
    void take(unsigned char* out, std::size_t count) {
        if (available_ < count) {
            fill_random(pool_.data(), pool_.size());
            available_ = pool_.size();
        }
        unsigned char* from = pool_.data() + (pool_.size() - available_);
        std::memcpy(out, from, count);
        // Bytes handed out are not kept.
        std::memset(from, 0, count);
        available_ -= count;
    }

private:
    std::array<unsigned char, 16 * 64> pool_{};
    std::size_t available_ = 0;
};

}  // namespace

std::string uuid_v4() {
    thread_local PerThread<IdBytes> source;
    std::array<unsigned char, 16> bytes{};
    source.take(bytes.data(), bytes.size());
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

    static constexpr char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(36);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
        text.push_back(digits[bytes[i] >> 4]);
        text.push_back(digits[bytes[i] & 0x0F]);
    }
    return text;
}

}  // namespace nimbrel::platform
