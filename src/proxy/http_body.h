#pragma once
// Internal to the HTTP code of the proxy engine: the one buffer a message body is kept in
// from the wire until it is written on.
//
// Bytes reach it in two ways. A body of known length is read straight into the room at its
// end (room(), then the parser hands the same bytes back to keep(), which keeps them in
// place); whatever came through a read buffer (the start of a body read along with its
// head, chunked and close-delimited bodies) is copied in.
//
// The buffer never trusts a declared length up front: a client may announce terabytes and
// send nothing. It grows toward the declared length in large steps, each bounded by what has
// actually arrived, so a large body is copied once or twice while growing, never doubled
// byte by byte, and an allocation that fails ends that message only. A large body starts
// in, and grows into, buffers kept from earlier bodies where there are some
// (body_buffers.h); the room such a buffer offers still holds its old bytes, so it need not
// be cleared before it is read into, and only what was kept is ever shown.

#include <boost/asio/buffer.hpp>
#include <boost/beast/core/error.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel::proxy::detail {

/// The room reserved for a body before any of it has arrived, at most.
inline constexpr std::size_t first_body_reservation = 1024 * 1024;
/// Past the first reservation, a body may reserve this many times what has arrived.
inline constexpr std::size_t body_growth_factor = 16;

/// The capacity a body grows to when `needed` bytes must fit: toward `declared` (the
/// whole body's length when known) in large steps, bounded by `kept`, what has arrived.
/// Never less than `needed`.
std::size_t next_body_capacity(std::optional<std::uint64_t> declared, std::size_t kept, std::size_t capacity,
                               std::size_t needed);

class BodyStore {
public:
    using error_code = boost::beast::error_code;

    /// Starts a body of `declared` length (nullopt: until the end of its chunks or of the
    /// connection). Later calls do nothing.
    void start(const std::optional<std::uint64_t>& declared, error_code& ec);

    /// Room for up to `most` more bytes (and at most `remaining`, what the body still lacks)
    /// right behind the kept bytes, to read into. Empty with `ec` set when the memory cannot
    /// be had.
    boost::asio::mutable_buffer room(std::uint64_t remaining, std::size_t most, error_code& ec);

    /// Keeps `bytes`: in place when they are the start of the room, else as a copy. Returns
    /// how many were kept (all, or none when `ec` is set).
    std::size_t keep(std::string_view bytes, error_code& ec);

    /// Ends the body: the buffer then holds exactly the kept bytes.
    void finish();

    std::string& bytes() { return bytes_; }
    const std::string& bytes() const { return bytes_; }

    /// Bytes copied: those that came from elsewhere rather than being read into the room,
    /// and those moved when the buffer grew.
    std::uint64_t copied() const { return copied_; }

private:
    bool reserve_for(std::size_t needed, error_code& ec);

    std::string bytes_;
    /// Bytes of the body so far; bytes_ may be longer while it holds room.
    std::size_t kept_ = 0;
    std::optional<std::uint64_t> declared_;
    bool started_ = false;
    std::uint64_t copied_ = 0;
};

}  // namespace nimbrel::proxy::detail
