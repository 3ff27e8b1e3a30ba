// Owner types for operating-system resources: each closes its resource once, in its
// destructor (or on reset). Move-only.
#pragma once

#include <winsock2.h>
#include <windows.h>
#include <winsvc.h>

#include <atomic>
#include <utility>

template <typename T, typename Traits>
class UniqueResource {
public:
    UniqueResource() noexcept : value_(Traits::invalid()) {}
    explicit UniqueResource(T value) noexcept : value_(value) {}
    UniqueResource(const UniqueResource&) = delete;
    UniqueResource& operator=(const UniqueResource&) = delete;
    UniqueResource(UniqueResource&& other) noexcept : value_(other.release()) {}
    UniqueResource& operator=(UniqueResource&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    ~UniqueResource() { reset(); }

    T get() const noexcept { return value_; }
    bool valid() const noexcept { return Traits::isValid(value_); }
    explicit operator bool() const noexcept { return valid(); }
    T release() noexcept { return std::exchange(value_, Traits::invalid()); }
    void reset(T value = Traits::invalid()) noexcept {
        T old = std::exchange(value_, value);
        if (Traits::isValid(old)) Traits::close(old);
    }
    // Closes what is held and gives the close call's result, for callers that report it.
    // Only while something valid is held; the owner is empty afterwards.
    auto close() noexcept { return Traits::close(release()); }
    // For out-parameters: closes what is held and gives the slot to fill.
    T* put() noexcept {
        reset();
        return &value_;
    }

private:
    T value_;
};

struct KernelHandleTraits {   // CreateFile, CreateProcess, CreateEvent, CreatePipe ...
    static HANDLE invalid() { return nullptr; }
    static bool isValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::CloseHandle(h); }
};
struct RegKeyTraits {
    static HKEY invalid() { return nullptr; }
    static bool isValid(HKEY k) { return k != nullptr; }
    static void close(HKEY k) { ::RegCloseKey(k); }
};
struct ScHandleTraits {
    static SC_HANDLE invalid() { return nullptr; }
    static bool isValid(SC_HANDLE h) { return h != nullptr; }
    static void close(SC_HANDLE h) { ::CloseServiceHandle(h); }
};
struct FindHandleTraits {
    static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
    static bool isValid(HANDLE h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
    static void close(HANDLE h) { ::FindClose(h); }
};
struct EventSourceTraits {
    static HANDLE invalid() { return nullptr; }
    static bool isValid(HANDLE h) { return h != nullptr; }
    static void close(HANDLE h) { ::DeregisterEventSource(h); }
};
struct SocketTraits {   // Winsock; the socket classes hold 0 for "no socket"
    static SOCKET invalid() { return INVALID_SOCKET; }
    static bool isValid(SOCKET s) { return s != INVALID_SOCKET && s != 0; }
    static int close(SOCKET s) { return ::closesocket(s); }
};

using UniqueHandle = UniqueResource<HANDLE, KernelHandleTraits>;
using UniqueRegKey = UniqueResource<HKEY, RegKeyTraits>;
using UniqueScHandle = UniqueResource<SC_HANDLE, ScHandleTraits>;
using UniqueFindHandle = UniqueResource<HANDLE, FindHandleTraits>;
using UniqueEventSource = UniqueResource<HANDLE, EventSourceTraits>;
using UniqueSocket = UniqueResource<SOCKET, SocketTraits>;

// A critical section that lives as long as its owner; recursive like every Windows
// critical section. It counts the levels its owning thread holds, so that a thread can
// leave it completely for a while and come back (CriticalSectionRelease).
class CriticalSection {
public:
    CriticalSection() { ::InitializeCriticalSection(&cs_); }
    ~CriticalSection() { ::DeleteCriticalSection(&cs_); }
    CriticalSection(const CriticalSection&) = delete;
    CriticalSection& operator=(const CriticalSection&) = delete;
    void lock() {
        ::EnterCriticalSection(&cs_);
        entered();
    }
    void unlock() {
        if (--levels_ == 0) owner_.store(0, std::memory_order_relaxed);
        ::LeaveCriticalSection(&cs_);
    }
    bool try_lock() {
        if (!::TryEnterCriticalSection(&cs_)) return false;
        entered();
        return true;
    }
    // Levels the calling thread holds: 0 when it does not hold the section.
    int heldLevels() const {
        return owner_.load(std::memory_order_relaxed) == ::GetCurrentThreadId() ? levels_ : 0;
    }

private:
    void entered() {
        if (++levels_ == 1) owner_.store(::GetCurrentThreadId(), std::memory_order_relaxed);
    }

    CRITICAL_SECTION cs_;
    // Written only by the thread inside the section; another thread reads owner_ and never
    // finds its own id there (0 is no thread's id).
    std::atomic<DWORD> owner_{0};
    int levels_ = 0;
};

// Leaves every level of a critical section that the calling thread holds, for the life of
// the object, and takes them all back afterwards. Leaves nothing (and takes nothing back)
// when the thread does not hold the section.
class CriticalSectionRelease {
public:
    explicit CriticalSectionRelease(CriticalSection& section)
        : section_(section), levels_(section.heldLevels()) {
        for (int i = 0; i < levels_; ++i) section_.unlock();
    }
    ~CriticalSectionRelease() {
        for (int i = 0; i < levels_; ++i) section_.lock();
    }
    CriticalSectionRelease(const CriticalSectionRelease&) = delete;
    CriticalSectionRelease& operator=(const CriticalSectionRelease&) = delete;

private:
    CriticalSection& section_;
    const int levels_;
};
