#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "Mutex.h"
#include "Synchronized.h"

// Thread-safe ordered map for registries shared between threads. Each
// operation takes the map's recursive lock for its own duration; callers that
// need several steps to stay together hold getLock() around them. The map
// never owns its values: clear and the destructor free only its own nodes.
template <class K, class V>
class TObjectMap {
public:
    // The size hint has no effect.
    explicit TObjectMap(uint64_t sizeHint = 0) { (void)sizeHint; }
    virtual ~TObjectMap() { clear(); }
    TObjectMap(const TObjectMap&) = delete;
    TObjectMap& operator=(const TObjectMap&) = delete;

    // Stores value under key, replacing (not freeing) an existing value.
    // False when allocation failed.
    bool insert(const K& key, const V& value) {
        try {
            Synchronized guard(lock_);
            map_.insert_or_assign(key, value);
            return true;
        } catch (...) {
            return false;
        }
    }

    bool find(const K& key) const { return find(key, static_cast<V*>(nullptr)); }
    bool find(const K& key, V& value) const { return find(key, &value); }
    // True and the value (when out is given) when key is present.
    bool find(const K& key, V* out) const {
        try {
            Synchronized guard(lock_);
            auto it = map_.find(key);
            if (it == map_.end()) return false;
            if (out != nullptr) *out = it->second;
            return true;
        } catch (...) {
            return false;
        }
    }

    bool remove(const K& key) { return remove(key, static_cast<V*>(nullptr)); }
    bool remove(const K& key, V& value) { return remove(key, &value); }
    // Hands out the value (when out is given) and erases the entry; false when absent.
    bool remove(const K& key, V* out) {
        try {
            Synchronized guard(lock_);
            auto it = map_.find(key);
            if (it == map_.end()) return false;
            if (out != nullptr) *out = it->second;
            map_.erase(it);
            return true;
        } catch (...) {
            return false;
        }
    }

    // Erases every entry; the values are left alone.
    void clear() {
        try {
            Synchronized guard(lock_);
            map_.clear();
        } catch (...) {
        }
    }

    size_t size() const {
        Synchronized guard(lock_);
        return map_.size();
    }
    bool isEmpty() const { return size() == 0; }

    // Recursive: the map's own operations still work while the caller holds it.
    Mutex& getLock() const { return lock_; }

    // Walk in ascending key order, optionally holding the map's lock throughout.
    // A walk without the lock is only for a map nobody else changes meanwhile.
    class Iteration {
    public:
        explicit Iteration(const TObjectMap& map, bool holdLock = true) : map_(map), locked_(holdLock) {
            if (locked_) map_.lock_.lock();
            it_ = map_.map_.begin();
        }
        ~Iteration() {
            if (locked_) map_.lock_.unlock();
        }
        Iteration(const Iteration&) = delete;
        Iteration& operator=(const Iteration&) = delete;

        bool hasMore() const { return it_ != map_.map_.end(); }
        // Require hasMore().
        const K& key() const { return it_->first; }
        const V& value() const { return it_->second; }
        void next() { ++it_; }

    private:
        const TObjectMap& map_;
        bool locked_;
        typename std::map<K, V>::const_iterator it_;
    };

private:
    template <class, class>
    friend class TObjectMapKeys;

    mutable CriticalSection lock_;
    std::map<K, V> map_;
};

// Snapshot of a map's keys, taken under the map's lock. Callers walk the keys
// and look each one up again, so that they never hold the map's lock while
// working on an entry and tolerate entries removed meanwhile.
template <class K, class V>
class TObjectMapKeys {
public:
    explicit TObjectMapKeys(const TObjectMap<K, V>& map) : map_(map) { refresh(); }
    virtual ~TObjectMapKeys() = default;
    TObjectMapKeys(const TObjectMapKeys&) = delete;
    TObjectMapKeys& operator=(const TObjectMapKeys&) = delete;

    // Takes a new snapshot and rewinds the cursor.
    void refresh() {
        Synchronized guard(map_.lock_);
        keys_.clear();
        cursor_ = 0;
        keys_.reserve(map_.map_.size());
        for (const auto& entry : map_.map_) keys_.push_back(entry.first);
    }

    size_t size() const { return keys_.size(); }
    const K& keyAt(size_t index) const { return keys_.at(index); }

    bool hasMore() const { return cursor_ < keys_.size(); }
    // Next key in ascending order; false once every key was read.
    bool next(K& key) {
        if (cursor_ >= keys_.size()) return false;
        key = keys_[cursor_++];
        return true;
    }
    void rewind() { cursor_ = 0; }

    typename std::vector<K>::const_iterator begin() const { return keys_.begin(); }
    typename std::vector<K>::const_iterator end() const { return keys_.end(); }

private:
    const TObjectMap<K, V>& map_;
    std::vector<K> keys_;
    size_t cursor_ = 0;
};
