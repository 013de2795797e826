#include "platform/random.h"

#include <openssl/rand.h>

#include <array>
#include <cstring>
#include <stdexcept>

namespace nimbrel::platform {

namespace {

// Random bytes for the ids of one thread, drawn from the generator 64 ids at a time: every
// draw asks the system for the process id (the generator's fork check), and an id is made
// for every exchange.
class IdBytes {
public:
    void take(unsigned char* out, std::size_t count) {
        if (available_ < count) {
            if (RAND_bytes(pool_.data(), static_cast<int>(pool_.size())) != 1) {
                throw std::runtime_error("random source failed");
            }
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
    thread_local IdBytes source;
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
