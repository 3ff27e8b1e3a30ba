// ParamListBase / ParamList<T>: an owning, growable list of records, serialized as a named
// list whose items are named by their key (or "%04d" of their index), searchable by key.
#pragma once

#include <cstdint>

#include "core/records/ParamLoader.h"

class ParamListBase {
public:
    ParamListBase() = default;
    // The list owns its items: copying would share them. Use copyFrom().
    ParamListBase(const ParamListBase&) = delete;
    ParamListBase& operator=(const ParamListBase&) = delete;
    virtual ~ParamListBase();

    // Appends a new default element of the list's type and returns it.
    virtual ParamLoader* addNew();
    // Appends a deep copy of `source`'s element at `index` (every field, base fields and
    // nested lists included). False when the index is out of range or the element is not
    // of this list's type; nothing is appended then.
    virtual bool appendCopy(const ParamListBase& source, int index);
    // The first element whose key equals `key` exactly; an empty `key` finds the first
    // element with an empty key. Null when none, when the list is empty, or when its
    // elements have no key row.
    virtual ParamLoader* findByKey(const char* key) const;
    // What the loaders call: same as addNew() / findByKey().
    virtual ParamLoader* newElement() { return addNew(); }
    virtual ParamLoader* findElement(const char* key) const { return findByKey(key); }

    // A new default element of the list's type, not appended.
    virtual ParamLoader* createElement() const = 0;
    // True when `record` is of the list's element type (or derived from it).
    virtual bool accepts(const ParamLoader& record) const = 0;

    // Makes room for one more item: capacity 5 at first, then grows by half.
    void grow();
    // Unlinks `item` (found by identity) without deleting it; false when absent.
    bool remove(ParamLoader* item);
    // Deletes every item and frees the array.
    void clear();
    // Replaces own items by deep copies of `other`'s (elements not of this list's type are
    // skipped). The copies are made first, so `other` may belong to one of the own items.
    void copyFrom(const ParamListBase& other);
    // Sorts the items with a three-way comparison (<0, 0, >0).
    void sort(int (*compare)(const ParamLoader* a, const ParamLoader* b));

    int count() const { return count_; }
    int capacity() const { return capacity_; }
    ParamLoader* at(int index) const {
        return index >= 0 && index < count_ ? items_[index] : nullptr;
    }

protected:
    // Takes ownership of `item` (of the list's type) and appends it.
    void appendOwned(ParamLoader* item);

private:
    ParamLoader** items_ = nullptr;
    int32_t count_ = 0;
    int32_t capacity_ = 0;
};

template <class T>
class ParamList : public ParamListBase {
public:
    ParamList() = default;
    ~ParamList() override = default;

    ParamLoader* createElement() const override { return new T(); }
    bool accepts(const ParamLoader& record) const override {
        return dynamic_cast<const T*>(&record) != nullptr;
    }

    // Takes ownership of `item` and appends it.
    void append(T* item) { appendOwned(item); }

    T* add() { return static_cast<T*>(addNew()); }
    T* operator[](int index) const { return static_cast<T*>(at(index)); }
    T* find(const char* key) const { return static_cast<T*>(findByKey(key)); }
};
