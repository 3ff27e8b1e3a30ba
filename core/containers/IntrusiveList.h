// IntrusiveList: the tree's one doubly linked list. It is threaded through links kept
// inside the items (a `ListLinks<T>` member named in the list's type), so listing and
// unlisting allocate nothing and an item can sit in as many lists as it has links. The
// list owns nothing and takes no lock: whoever holds it frees the items and guards it.
#pragma once

template <class T>
struct ListLinks {
    T* previous = nullptr;
    T* next = nullptr;
    const void* list = nullptr;   // the list holding the item through these links
};

template <class T, ListLinks<T> T::*Links>
class IntrusiveList {
public:
    IntrusiveList() = default;
    IntrusiveList(const IntrusiveList&) = delete;
    IntrusiveList& operator=(const IntrusiveList&) = delete;

    // Every insertion refuses (false, nothing moved) an item already listed through these
    // links, in this list or another.
    bool append(T* item) { return insertBefore(nullptr, item); }
    bool pushFront(T* item) { return insertBefore(head_, item); }
    // Lists `item` just before `position`, a member of this list; a null position appends.
    bool insertBefore(T* position, T* item) {
        ListLinks<T>& l = item->*Links;
        if (l.list) return false;
        if (position && (position->*Links).list != this) return false;
        T* before = position ? (position->*Links).previous : tail_;
        l.previous = before;
        l.next = position;
        l.list = this;
        if (before) (before->*Links).next = item;
        else head_ = item;
        if (position) (position->*Links).previous = item;
        else tail_ = item;
        ++count_;
        return true;
    }
    // Takes the item out; false when it is not in this list.
    bool remove(T* item) {
        ListLinks<T>& l = item->*Links;
        if (l.list != this) return false;
        if (l.previous) (l.previous->*Links).next = l.next;
        else head_ = l.next;
        if (l.next) (l.next->*Links).previous = l.previous;
        else tail_ = l.previous;
        l = ListLinks<T>();
        --count_;
        return true;
    }
    // The head, taken out; null when the list is empty.
    T* popFront() {
        T* item = head_;
        if (item) remove(item);
        return item;
    }

    T* head() const { return head_; }
    T* tail() const { return tail_; }
    static T* next(const T* item) { return (item->*Links).next; }
    static T* previous(const T* item) { return (item->*Links).previous; }
    bool contains(const T* item) const { return (item->*Links).list == this; }
    int count() const { return count_; }
    bool empty() const { return head_ == nullptr; }

    // Head to tail. Taking out the item in hand ends the walk: hold its successor first.
    class Iterator {
    public:
        explicit Iterator(T* item) : item_(item) {}
        T* operator*() const { return item_; }
        Iterator& operator++() {
            item_ = next(item_);
            return *this;
        }
        bool operator!=(const Iterator& other) const { return item_ != other.item_; }
        bool operator==(const Iterator& other) const { return item_ == other.item_; }

    private:
        T* item_;
    };
    Iterator begin() const { return Iterator(head_); }
    Iterator end() const { return Iterator(nullptr); }

private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
    int count_ = 0;
};
