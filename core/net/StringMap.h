// StringMap: a map from text to an owned heap value, kept as two parallel arrays (keys
// sorted for bisection, values) and a count. Keys compare byte-wise and are copied.
#pragma once

#include <cstring>
#include <string>
#include <vector>

template <typename T>
class StringMap {
public:
    StringMap() = default;
    StringMap(const StringMap&) = delete;
    StringMap& operator=(const StringMap&) = delete;
    ~StringMap() { clear(); }

    int count() const { return int(keys_.size()); }

    // Value of `key`, or null.
    T* find(const char* key) const {
        int i = indexOf(key);
        return i >= 0 ? values_[size_t(i)] : nullptr;
    }
    // Index of `key` in sorted order, or -1.
    int indexOf(const char* key) const {
        if (!key) return -1;
        bool found = false;
        int i = lowerBound(key, &found);
        return found ? i : -1;
    }
    const char* keyAt(int i) const {
        return (i >= 0 && i < count()) ? keys_[size_t(i)].c_str() : nullptr;
    }
    T* valueAt(int i) const { return (i >= 0 && i < count()) ? values_[size_t(i)] : nullptr; }

    // Takes ownership of `value`; a value already stored under `key` is deleted and
    // replaced (storing the same value again keeps it). A null key is refused (the value is deleted); returns the index.
    int insert(const char* key, T* value) {
        if (!key) {
            delete value;
            return -1;
        }
        bool found = false;
        int i = lowerBound(key, &found);
        if (found) {
            if (values_[size_t(i)] != value) delete values_[size_t(i)];
            values_[size_t(i)] = value;
            return i;
        }
        keys_.insert(keys_.begin() + i, std::string(key));
        values_.insert(values_.begin() + i, value);
        return i;
    }
    // Removes `key` and returns its value without deleting it (null when absent).
    T* take(const char* key) {
        int i = indexOf(key);
        if (i < 0) return nullptr;
        T* v = values_[size_t(i)];
        keys_.erase(keys_.begin() + i);
        values_.erase(values_.begin() + i);
        return v;
    }
    bool remove(const char* key) {
        int i = indexOf(key);
        if (i < 0) return false;
        delete take(key);
        return true;
    }

    // Frees every value and key and both arrays; the count becomes 0.
    void clear() {
        for (T* v : values_) delete v;
        std::vector<std::string>().swap(keys_);
        std::vector<T*>().swap(values_);
    }

private:
    int lowerBound(const char* key, bool* found) const {
        int lo = 0, hi = count();
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            int c = std::strcmp(keys_[size_t(mid)].c_str(), key);
            if (c < 0) lo = mid + 1;
            else hi = mid;
        }
        *found = lo < count() && std::strcmp(keys_[size_t(lo)].c_str(), key) == 0;
        return lo;
    }

    std::vector<std::string> keys_;
    std::vector<T*> values_;
};
