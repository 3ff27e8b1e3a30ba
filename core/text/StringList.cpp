/*
 * Stores a growable array of RcString entries and, once any data word is set, a parallel array of
 * 32-bit words with the same capacity. add makes room through grow, which moves the entries into a
 * larger array and copies the data array when there is one. setData creates the data array on
 * first use. Copying, assign and appendAll all go through add and addWithData. sort reorders
 * through an index permutation, so each data word stays with its entry.
 */
#include "core/text/StringList.h"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

StringList& StringList::operator=(const StringList& other) {
    if (this != &other) assign(other);
    return *this;
}

void StringList::grow() {
    // Capacity runs 0, 10, 15, 22, 33: each step adds half of the current capacity, rounded down.
    int cap = capacity_ == 0 ? 10 : capacity_ + capacity_ / 2;
    std::unique_ptr<RcString[]> items(new RcString[cap]);
    for (int i = 0; i < count_; ++i) items[i] = std::move(items_[i]);
    items_ = std::move(items);
    if (data_) {
        std::unique_ptr<uint32_t[]> data(new uint32_t[cap]());
        // The whole old capacity is copied, not just count_, so words beyond count_ survive too;
        // the new slots start at zero.
        std::copy(data_.get(), data_.get() + capacity_, data.get());
        data_ = std::move(data);
    }
    capacity_ = cap;
}

int StringList::add(const RcString& s) {
    RcString keep(s);   // s may be one of our own entries, moved away by grow()
    if (count_ == capacity_) grow();
    items_[count_] = std::move(keep);
    if (data_) data_[count_] = 0;   // no stale word from an entry dropped by clear()
    return count_++;
}

void StringList::setData(int i, uint32_t word) {
    if (i < 0 || i >= count_) return;
    // The array is allocated zero-filled at the current capacity, so entries added before the
    // first setData read 0.
    if (!data_) data_.reset(new uint32_t[capacity_]());
    data_[i] = word;
}

int StringList::addWithData(const RcString& s, uint32_t word) {
    int i = add(s);
    setData(i, word);
    return i;
}

void StringList::appendAll(const StringList& other) {
    // n is read once, so appending a list to itself copies only its original entries instead of
    // looping forever.
    int n = other.count_;   // other may be *this
    for (int i = 0; i < n; ++i) {
        if (other.data_) addWithData(other.items_[i], other.data_[i]);
        else add(other.items_[i]);
    }
}

void StringList::assign(const StringList& other) {
    if (this == &other) return;
    clear();
    appendAll(other);
}

void StringList::clear() {
    // Each entry's string is released, but both arrays and the capacity are kept; add zeroes a
    // slot's data word when it reuses it.
    for (int i = 0; i < count_; ++i) items_[i] = RcString();
    count_ = 0;
}

void StringList::sort() {
    std::vector<int> order(count_);
    std::iota(order.begin(), order.end(), 0);
    // stable_sort keeps entries that compare equal in their original order.
    std::stable_sort(order.begin(), order.end(), [this](int a, int b) {
        return std::strcmp(items_[a].c_str(), items_[b].c_str()) < 0;
    });
    std::vector<RcString> items(count_);
    std::vector<uint32_t> data(count_);
    for (int i = 0; i < count_; ++i) {
        items[i] = std::move(items_[order[i]]);
        if (data_) data[i] = data_[order[i]];
    }
    for (int i = 0; i < count_; ++i) {
        items_[i] = std::move(items[i]);
        if (data_) data_[i] = data[i];
    }
}

RcString StringList::getValue(const char* name) const {
    size_t n = name ? std::strlen(name) : 0;
    for (int i = 0; i < count_; ++i) {
        const char* t = items_[i].c_str();
        // With name "port", "port=80" returns "80", but "portal=1" does not match because the
        // character after the prefix must be '='. A null name acts as empty and matches the first
        // entry that starts with '='.
        if (std::strncmp(t, name ? name : "", n) == 0 && t[n] == '=') return RcString(t + n + 1);
    }
    return RcString();
}
