#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "model/session.h"

namespace nimbrel::capture {

/// Capacity of the session store.
inline constexpr std::size_t max_sessions = 1000;

/// The captured records in arrival order, oldest first, at most `max_sessions`, no two
/// with the same id. Not synchronised: it lives behind the state's sessions lock.
class SessionStore {
public:
    explicit SessionStore(std::size_t capacity = max_sessions) : capacity_(capacity) {}

    /// Replaces the record with the same id in place, or appends the record and drops the
    /// oldest while more than the capacity is held.
    void upsert(model::SessionDetail record);

    /// The first record with exactly this id, oldest first.
    const model::SessionDetail* find(std::string_view id) const;

    /// Drops every record.
    void clear() {
        records_.clear();
        ids_.clear();
    }

    std::size_t size() const { return records_.size(); }
    std::size_t capacity() const { return capacity_; }
    const std::deque<model::SessionDetail>& records() const { return records_; }

private:
    std::deque<model::SessionDetail> records_;
    // The ids held, so that a new record (the common case) needs no walk over the store.
    std::unordered_set<std::string> ids_;
    std::size_t capacity_;
};

/// Copies of the records with the given ids, in the order of `ids`; ids not held are skipped
/// and an id listed twice gives its record twice.
std::vector<model::SessionDetail> collect_sessions_by_ids(const SessionStore& store,
                                                          const std::vector<std::string>& ids);

}  // namespace nimbrel::capture
