// Structured-exception guard: runs a body and turns a hardware fault inside it (access
// violation, divide by zero, ...) into a false result instead of a crash.
//
// The compiler has no __try/__except, so the guard is a vectored exception handler that
// resumes the faulting thread in a landing routine which jumps back to the innermost guard
// of that thread. Guards nest; each thread has its own chain. C++ exceptions (ours and
// foreign ones) are never caught: they pass through the guard as usual.
//
// A fault skips the destructors of the objects the body had on its stack at that moment
// (their memory may leak); locks taken inside the body stay taken. Keep guarded bodies
// small and free of lock ownership. What the body writes before a fault is only certain
// to be seen afterwards when written through a volatile object (the compiler may keep the
// write pending in a register past the faulting call). The vectored handler sees a fault
// before any handler inside a called system routine does, so a system routine that probes
// a bad pointer under its own guard also ends the guarded region.
#pragma once

#include <type_traits>
#include <utility>

// Runs fn(arg). True when it returned normally; false when a structured exception ended it
// (its code is stored in *code when code is given).
bool runGuarded(void (*fn)(void*), void* arg, unsigned long* code = nullptr);

// The same for any callable taking no arguments.
template <typename F,
          typename = std::enable_if_t<std::is_invocable_v<std::remove_reference_t<F>&>>>
bool runGuarded(F&& body, unsigned long* code = nullptr) {
    using Body = std::remove_reference_t<F>;
    return runGuarded([](void* p) { (*static_cast<Body*>(p))(); },
                      const_cast<void*>(static_cast<const void*>(std::addressof(body))), code);
}

// True while the calling thread runs inside at least one guard.
bool insideGuard();
