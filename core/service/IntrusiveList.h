// IntrusiveList: a doubly linked list through links kept inside the items (the running
// services, the connections of a service). Items are appended at the tail; the list owns
// nothing and takes no lock: its owner guards it.
#pragma once

template <class T>
struct ListLinks {
    T* previous = nullptr;
    T* next = nullptr;
    bool listed = false;
};

template <class T, ListLinks<T> T::*Links>
class IntrusiveList {
public:
    // Appends at the tail; an item already listed stays where it is.
    void append(T* item) {
        ListLinks<T>& l = item->*Links;
        if (l.listed) return;
        l.previous = tail_;
        l.next = nullptr;
        if (tail_) (tail_->*Links).next = item;
        else head_ = item;
        tail_ = item;
        l.listed = true;
        ++count_;
    }
    // Takes the item out; false when it was not listed.
    bool remove(T* item) {
        ListLinks<T>& l = item->*Links;
        if (!l.listed) return false;
        if (l.previous) (l.previous->*Links).next = l.next;
        else head_ = l.next;
        if (l.next) (l.next->*Links).previous = l.previous;
        else tail_ = l.previous;
        l = ListLinks<T>();
        --count_;
        return true;
    }
    T* head() const { return head_; }
    static T* next(const T* item) { return (item->*Links).next; }
    int count() const { return count_; }

private:
    T* head_ = nullptr;
    T* tail_ = nullptr;
    int count_ = 0;
};
