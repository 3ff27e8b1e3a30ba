// PtrArray: a growable array of owned heap elements, with an optional parallel array of
// untyped per-element values that grows with it. Capacity starts at 10 and then grows
// by half; new slots are zero.
#pragma once

#include <cstring>
#include <new>

template <typename T>
class PtrArray {
public:
    static constexpr int kFirstCapacity = 10;

    explicit PtrArray(bool withParallel = false) : withParallel_(withParallel) {}
    PtrArray(const PtrArray&) = delete;
    PtrArray& operator=(const PtrArray&) = delete;
    ~PtrArray() { clear(); }

    int count() const { return count_; }
    int capacity() const { return capacity_; }
    bool hasParallel() const { return withParallel_; }

    // Element at `i`, or null outside the array.
    T* at(int i) const { return (i >= 0 && i < count_) ? elements_[i] : nullptr; }
    void* parallelAt(int i) const {
        return (parallel_ && i >= 0 && i < count_) ? parallel_[i] : nullptr;
    }
    bool setParallel(int i, void* value) {
        if (!parallel_ || i < 0 || i >= count_) return false;
        parallel_[i] = value;
        return true;
    }

    // Takes ownership of `element`; returns its index, or -1 when memory ran out (the
    // element is then deleted, so ownership always passes).
    int add(T* element, void* parallelValue = nullptr) {
        if (count_ == capacity_ && !grow()) {
            delete element;
            return -1;
        }
        elements_[count_] = element;
        if (parallel_) parallel_[count_] = parallelValue;
        return count_++;
    }

    // Removes the element at `i` without deleting it and returns it (null outside).
    T* take(int i) {
        if (i < 0 || i >= count_) return nullptr;
        T* e = elements_[i];
        int tail = count_ - i - 1;
        std::memmove(elements_ + i, elements_ + i + 1, sizeof(T*) * size_t(tail));
        if (parallel_) std::memmove(parallel_ + i, parallel_ + i + 1, sizeof(void*) * size_t(tail));
        --count_;
        elements_[count_] = nullptr;
        if (parallel_) parallel_[count_] = nullptr;
        return e;
    }
    // Removes and deletes the element at `i`.
    bool removeAt(int i) {
        if (i < 0 || i >= count_) return false;
        delete take(i);
        return true;
    }

    // Deletes every element, frees both arrays; capacity and count become 0.
    void clear() {
        for (int i = 0; i < count_; ++i) delete elements_[i];
        delete[] elements_;
        delete[] parallel_;
        elements_ = nullptr;
        parallel_ = nullptr;
        capacity_ = 0;
        count_ = 0;
    }

private:
    bool grow() {
        int newCapacity = capacity_ == 0 ? kFirstCapacity : capacity_ + capacity_ / 2;
        T** e = new (std::nothrow) T*[size_t(newCapacity)]();
        if (!e) return false;
        void** p = nullptr;
        if (withParallel_) {
            p = new (std::nothrow) void*[size_t(newCapacity)]();
            if (!p) {
                delete[] e;
                return false;
            }
        }
        if (count_) {
            std::memcpy(e, elements_, sizeof(T*) * size_t(count_));
            if (p) std::memcpy(p, parallel_, sizeof(void*) * size_t(count_));
        }
        delete[] elements_;
        delete[] parallel_;
        elements_ = e;
        parallel_ = p;
        capacity_ = newCapacity;
        return true;
    }

    T** elements_ = nullptr;
    void** parallel_ = nullptr;
    int capacity_ = 0;
    int count_ = 0;
    bool withParallel_;
};
