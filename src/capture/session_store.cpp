#include "capture/session_store.h"

namespace nimbrel::capture {

namespace {

// No two records share an id, so the first match from the front is the only one; the
// newest records are the ones that get completed, hence the walk from the back.
template <typename Records>
auto find_held(Records& records, std::string_view id) -> decltype(&records.back()) {
    for (auto it = records.rbegin(); it != records.rend(); ++it) {
        if (it->id == id) return &*it;
    }
    return nullptr;
}

}  // namespace

void SessionStore::upsert(model::SessionDetail record) {
    if (ids_.find(record.id) != ids_.end()) {
        if (auto* held = find_held(records_, record.id)) {
            // A completed record keeps the place of its first form.
            *held = std::move(record);
            return;
        }
    }
    ids_.insert(record.id);
    records_.push_back(std::move(record));
    while (records_.size() > capacity_) {
        ids_.erase(records_.front().id);
        records_.pop_front();
    }
}

const model::SessionDetail* SessionStore::find(std::string_view id) const {
    if (ids_.find(std::string(id)) == ids_.end()) return nullptr;
    return find_held(records_, id);
}

std::vector<model::SessionDetail> collect_sessions_by_ids(const SessionStore& store,
                                                          const std::vector<std::string>& ids) {
    std::vector<model::SessionDetail> found;
    found.reserve(ids.size());
    for (const auto& id : ids) {
        if (const auto* record = store.find(id)) found.push_back(*record);
    }
    return found;
}

}  // namespace nimbrel::capture
