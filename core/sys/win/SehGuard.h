// Structured-exception guard: runs a body and turns a hardware fault inside it (access
// violation, divide by zero, ...) into a false result instead of a crash.
//
// The compiler has no __try/__except, so the guard calls the body through a small frame
// that carries an exception handler of its own in the image's unwind data: the system
// reaches it, as it would an __except filter, only when no handler below it (a system
// routine probing a pointer under its own handler, say) took the fault. It then resumes
// the thread in a landing routine that jumps back to that guard. A stack overflow leaves
// too little stack to search the frames; that one is taken at once by a vectored handler.
// Guards nest; each thread has its own chain. C++ exceptions (ours and foreign ones) are
// never caught: they pass through the guard as usual.
//
// A fault skips the destructors of the objects the body had on its stack at that moment
// (their memory may leak); locks taken inside the body stay taken. Keep guarded bodies
// small and free of lock ownership. What the body writes before a fault is only certain
// to be seen afterwards when written through a volatile object (the compiler may keep the
// write pending in a register past the faulting call).
#pragma once

#include <windows.h>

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

// The exception record and processor context of the last fault that a guard caught on the
// calling thread, as they were at the faulting instruction; for the crash report. Null
// while no guard of this thread has caught one. Valid until the thread's next caught fault.
EXCEPTION_POINTERS* lastGuardedFault();
