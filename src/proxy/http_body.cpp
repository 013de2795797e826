#include "proxy/http_body.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>
#include <system_error>

#include "proxy/body_buffers.h"

namespace nimbrel::proxy::detail {

namespace {

boost::beast::error_code out_of_memory() { return std::make_error_code(std::errc::not_enough_memory); }

}  // namespace

std::size_t next_body_capacity(std::optional<std::uint64_t> declared, std::size_t kept, std::size_t capacity,
                               std::size_t needed) {
    if (needed <= capacity) return capacity;
    std::uint64_t target = 0;
    if (declared) {
        // Toward the announced length, in steps that what has arrived vouches for.
        const std::uint64_t earned = std::max<std::uint64_t>(
            first_body_reservation, static_cast<std::uint64_t>(kept) * body_growth_factor);
        target = std::min<std::uint64_t>(*declared, std::max<std::uint64_t>(earned, 2ull * capacity));
    } else {
        target = 2ull * capacity;
    }
    target = std::max<std::uint64_t>(target, needed);
    return target > SIZE_MAX ? SIZE_MAX : static_cast<std::size_t>(target);
}

void BodyStore::start(const std::optional<std::uint64_t>& declared, error_code& ec) {
    ec = {};
    if (started_) return;
    started_ = true;
    declared_ = declared;
    if (declared_ && *declared_ > 0) {
        const std::size_t first =
            static_cast<std::size_t>(std::min<std::uint64_t>(*declared_, first_body_reservation));
        if (*declared_ >= kept_body_buffer_min) {
            // A kept buffer is in memory already: take one as large as the whole body if
            // there is one, as large as the first reservation otherwise.
            const std::size_t ideal =
                static_cast<std::size_t>(std::min<std::uint64_t>(*declared_, kept_body_bytes_max));
            std::string kept = take_body_buffer(first, ideal);
            if (kept.capacity() >= first) {
                bytes_ = std::move(kept);
                return;
            }
        }
        if (!reserve_for(first, ec)) return;
    }
}

bool BodyStore::reserve_for(std::size_t needed, error_code& ec) {
    const std::size_t capacity = next_body_capacity(declared_, kept_, bytes_.capacity(), needed);
    if (capacity == bytes_.capacity()) return true;
    try {
        std::string grown;
        if (capacity >= kept_body_buffer_min) grown = take_body_buffer(needed, capacity);
        if (grown.capacity() >= needed) {
            // A kept buffer: only the bytes kept so far are written over its old contents.
            if (grown.size() < kept_) grown.resize(kept_);
            std::memcpy(grown.data(), bytes_.data(), kept_);
        } else {
            // A fresh buffer of exactly this capacity (the string's own reserve would round a
            // step below twice the old capacity up to twice), and only the kept bytes move:
            // room not yet read into is left behind.
            grown = std::string();
            grown.reserve(capacity);
            grown.append(bytes_.data(), kept_);
        }
        bytes_.swap(grown);
        keep_body_buffer(grown);
    } catch (const std::bad_alloc&) {
        ec = out_of_memory();
        return false;
    } catch (const std::length_error&) {
        ec = out_of_memory();
        return false;
    }
    copied_ += kept_;
    return true;
}

boost::asio::mutable_buffer BodyStore::room(std::uint64_t remaining, std::size_t most, error_code& ec) {
    ec = {};
    if (!started_) {
        start(std::optional<std::uint64_t>(kept_ + remaining), ec);
        if (ec) return {};
    }
    const std::size_t wanted = static_cast<std::size_t>(std::min<std::uint64_t>(remaining, most));
    if (wanted == 0) return {};
    // Grow only once the room is used up: each step is then as large as it may be.
    if (bytes_.capacity() == kept_ && !reserve_for(kept_ + wanted, ec)) return {};
    const std::size_t size = std::min(wanted, bytes_.capacity() - kept_);
    try {
        // Within the capacity just reserved: this fills the room, it never reallocates.
        if (bytes_.size() < kept_ + size) bytes_.resize(kept_ + size);
    } catch (const std::exception&) {
        ec = out_of_memory();
        return {};
    }
    return boost::asio::mutable_buffer(bytes_.data() + kept_, size);
}

std::size_t BodyStore::keep(std::string_view bytes, error_code& ec) {
    ec = {};
    if (bytes.empty()) return 0;
    if (kept_ < bytes_.size() && bytes.data() == bytes_.data() + kept_ &&
        bytes.size() <= bytes_.size() - kept_) {
        // Read straight into the room: nothing to copy.
        kept_ += bytes.size();
        return bytes.size();
    }
    if (!reserve_for(kept_ + bytes.size(), ec)) return 0;
    try {
        if (kept_ + bytes.size() <= bytes_.size()) {
            // Over room already there (a kept buffer's old contents): its size stays.
            bytes_.replace(kept_, bytes.size(), bytes.data(), bytes.size());
        } else {
            bytes_.resize(kept_);
            bytes_.append(bytes.data(), bytes.size());
        }
    } catch (const std::exception&) {
        ec = out_of_memory();
        return 0;
    }
    kept_ += bytes.size();
    copied_ += bytes.size();
    return bytes.size();
}

void BodyStore::finish() {
    if (bytes_.size() > kept_) bytes_.resize(kept_);
}

}  // namespace nimbrel::proxy::detail
