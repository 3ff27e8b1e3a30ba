// How the user-mode divert driver's tables (the NAT table's buckets, the fragment memory's
// index) take memory: from the standard allocator, through one narrow door where a test
// makes allocations fail as they do when memory runs out (std::bad_alloc). The tables
// catch the failure where they insert and give back what the insert had taken.
#pragma once

#include <cstddef>
#include <memory>

namespace netdriver {

// Tests: from now on `succeed` allocations of the tables succeed, then the next `fail`
// ones throw std::bad_alloc (0 and 0: none fails). Process-wide.
void failTableAllocationsForTests(int succeed, int fail);
// Throws std::bad_alloc when a test asked for this allocation to fail.
void checkTableAllocation();

template <typename T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <typename U>
    TableAllocator(const TableAllocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        checkTableAllocation();
        return std::allocator<T>().allocate(n);
    }
    void deallocate(T* p, std::size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
    template <typename U>
    bool operator==(const TableAllocator<U>&) const noexcept {
        return true;
    }
    template <typename U>
    bool operator!=(const TableAllocator<U>&) const noexcept {
        return false;
    }
};

}  // namespace netdriver
