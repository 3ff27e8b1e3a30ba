// StringList: growable list of RcString entries with an optional parallel array of one
// 32-bit data word per entry. Capacity is 10 at the first addition, then grows by half.
#pragma once

#include <cstdint>
#include <memory>

#include "core/text/RcString.h"

class StringList {
public:
    StringList() = default;
    StringList(const StringList& other) { appendAll(other); }
    StringList& operator=(const StringList& other);
    ~StringList() = default;

    int add(const RcString& s);
    int add(const char* text) { return add(RcString(text)); }
    int addWithData(const RcString& s, uint32_t word);
    void appendAll(const StringList& other);
    void assign(const StringList& other);
    void clear();
    // Sorts by unsigned byte-wise comparison; each data word stays with its entry.
    void sort();
    // Text after "name=" of the first entry that starts with it; empty when none does.
    RcString getValue(const char* name) const;

    int count() const { return count_; }
    int capacity() const { return capacity_; }
    const RcString& operator[](int i) const { return items_[i]; }
    RcString& operator[](int i) { return items_[i]; }
    bool hasData() const { return static_cast<bool>(data_); }
    uint32_t data(int i) const { return data_ ? data_[i] : 0; }
    void setData(int i, uint32_t word);

private:
    void grow();

    std::unique_ptr<RcString[]> items_;
    std::unique_ptr<uint32_t[]> data_;
    int capacity_ = 0;
    int count_ = 0;
};
