/*
 * Keeps an owned, growable array of ParamLoader pointers. The element type comes from
 * createElement, accepts and keyField. Appends take ownership, and clear and the destructor delete
 * every item. copyFrom and appendCopy build field copies through createElement and copyFieldsFrom,
 * and skip items that accepts refuses or that fail to copy.
 */
#include "core/records/ParamList.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <new>
#include <vector>

ParamListBase::~ParamListBase() { clear(); }

// Capacity starts at 5, then grows by half: 5, 7, 10, 15, 22. A step that would pass INT32_MAX
// throws bad_alloc instead.
void ParamListBase::grow() {
    if (count_ < capacity_) return;
    int32_t next;
    if (!items_) {
        next = 5;
    } else {
        if (capacity_ > INT32_MAX - capacity_ / 2) throw std::bad_alloc();
        next = capacity_ + capacity_ / 2;
    }
    ParamLoader** fresh = new ParamLoader*[static_cast<size_t>(next)];
    for (int32_t i = 0; i < count_; ++i) fresh[i] = items_[i];
    delete[] items_;
    items_ = fresh;
    capacity_ = next;
}

// When growing throws, the item is deleted before the exception goes on, so an item handed over is
// never left without an owner. A null item is ignored.
void ParamListBase::appendOwned(ParamLoader* item) {
    if (!item) return;
    try {
        grow();
    } catch (...) {
        delete item;
        throw;
    }
    items_[count_++] = item;
}

ParamLoader* ParamListBase::addNew() {
    grow();
    ParamLoader* item = createElement();
    items_[count_++] = item;
    return item;
}

bool ParamListBase::appendCopy(const ParamListBase& source, int index) {
    ParamLoader* from = source.at(index);
    if (!from || !accepts(*from)) return false;
    ParamLoader* copy = createElement();
    if (!copy->copyFieldsFrom(*from)) {
        delete copy;
        return false;
    }
    appendOwned(copy);
    return true;
}

ParamLoader* ParamListBase::findByKey(const char* key) const {
    if (count_ == 0) return nullptr;
    // The first item decides whether the list has keys at all. A null or empty key finds the first
    // item whose key is empty.
    if (!items_[0]->keyField()) return nullptr;
    bool wantEmpty = !key || !*key;
    for (int32_t i = 0; i < count_; ++i) {
        RcString* k = items_[i]->keyAddress();
        if (!k) continue;
        if (wantEmpty ? k->isEmpty() : (!k->isEmpty() && *k == key)) return items_[i];
    }
    return nullptr;
}

// The item is only taken out, and the rest keep their order. It is not deleted, so the caller owns
// it from then on.
bool ParamListBase::remove(ParamLoader* item) {
    for (int32_t i = 0; i < count_; ++i) {
        if (items_[i] != item) continue;
        for (int32_t j = i + 1; j < count_; ++j) items_[j - 1] = items_[j];
        --count_;
        return true;
    }
    return false;
}

void ParamListBase::clear() {
    for (int32_t i = 0; i < count_; ++i) delete items_[i];
    delete[] items_;
    items_ = nullptr;
    count_ = 0;
    capacity_ = 0;
}

void ParamListBase::copyFrom(const ParamListBase& other) {
    if (&other == this) return;
    // The copies are made before the own items go: `other` may live inside one of them.
    std::vector<ParamLoader*> copies;
    copies.reserve(static_cast<size_t>(other.count()));
    try {
        for (int i = 0; i < other.count(); ++i) {
            const ParamLoader* from = other.at(i);
            if (!accepts(*from)) continue;
            ParamLoader* copy = createElement();
            if (copy->copyFieldsFrom(*from)) copies.push_back(copy);
            else delete copy;
        }
    } catch (...) {
        for (ParamLoader* c : copies) delete c;
        throw;
    }
    // Only now are the old items deleted. The array stays allocated and is refilled with the
    // copies.
    for (int32_t i = 0; i < count_; ++i) delete items_[i];
    count_ = 0;
    for (ParamLoader* c : copies) appendOwned(c);
}

// The comparison answers below zero when `a` goes first. Items that compare equal keep their
// order.
void ParamListBase::sort(int (*compare)(const ParamLoader* a, const ParamLoader* b)) {
    if (!compare || count_ < 2) return;
    // A merge sort: stays in bounds even when the comparison is not a consistent order.
    std::stable_sort(items_, items_ + count_, [compare](const ParamLoader* a, const ParamLoader* b) {
        return compare(a, b) < 0;
    });
}
