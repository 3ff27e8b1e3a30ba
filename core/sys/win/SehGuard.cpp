#include "core/sys/win/SehGuard.h"

#include <windows.h>
#include <malloc.h>

#include <mutex>

namespace {

// One guard on a thread's chain. Lives in runGuarded's frame.
struct GuardFrame {
    void* jump[5];                 // __builtin_setjmp buffer
    GuardFrame* volatile prev;     // next outer guard of the same thread
    volatile DWORD code;           // exception code that ended the body
    volatile LONG fired;           // set once the handler has redirected the thread
};

// Exception codes that belong to C++ exception handling (MSVC and GCC runtimes).
constexpr DWORD kMsvcCxxException = 0xE06D7363;
constexpr DWORD kGccThrow = 0x20474343;     // "GCC " raise
constexpr DWORD kGccUnwind = 0x21474343;    // unwind of a GCC exception
constexpr DWORD kGccForcedUnwind = 0x22474343;

DWORD g_tlsSlot = TLS_OUT_OF_INDEXES;
std::once_flag g_once;

LONG CALLBACK guardHandler(EXCEPTION_POINTERS* info);

void installOnce() {
    std::call_once(g_once, [] {
        g_tlsSlot = ::TlsAlloc();
        ::AddVectoredExceptionHandler(1, guardHandler);
    });
}

GuardFrame* topFrame() {
    if (g_tlsSlot == TLS_OUT_OF_INDEXES) return nullptr;
    return static_cast<GuardFrame*>(::TlsGetValue(g_tlsSlot));
}

void setTopFrame(GuardFrame* f) { ::TlsSetValue(g_tlsSlot, f); }

// Only error-severity codes (fault, divide by zero, illegal instruction, stack overflow,
// in-page error ...) and a misaligned access end a guarded region. Informational codes
// (debug output, thread names), breakpoints and guard-page notices (the access may be
// retried) go on to their own handlers.
bool isGuardedCode(DWORD code) {
    switch (code) {
    case kMsvcCxxException:
    case kGccThrow:
    case kGccUnwind:
    case kGccForcedUnwind:
        return false;
    case EXCEPTION_DATATYPE_MISALIGNMENT:
        return true;
    default:
        return (code & 0xC0000000u) == 0xC0000000u;
    }
}

// Entered, instead of the faulting instruction, with a fresh frame below the fault's stack
// pointer; leaves at once to the innermost guard, which owns the region.
[[noreturn]] __attribute__((noinline)) void guardLanding() {
    GuardFrame* frame = topFrame();
    __builtin_longjmp(frame->jump, 1);
}

LONG CALLBACK guardHandler(EXCEPTION_POINTERS* info) {
    if (!info || !info->ExceptionRecord || !info->ContextRecord) return EXCEPTION_CONTINUE_SEARCH;
    const EXCEPTION_RECORD* rec = info->ExceptionRecord;
    if (!isGuardedCode(rec->ExceptionCode)) return EXCEPTION_CONTINUE_SEARCH;
    GuardFrame* frame = topFrame();
    if (!frame || frame->fired) return EXCEPTION_CONTINUE_SEARCH;
    frame->fired = 1;
    frame->code = rec->ExceptionCode;

    // Resume in guardLanding as if it had just been called, well below the fault's stack
    // pointer (clear of any red zone) and aligned as at a function's entry. Nothing is
    // written there now: the dispatcher's records still live below the fault's stack.
    CONTEXT* ctx = info->ContextRecord;
#if defined(__x86_64__)
    ctx->Rsp = ((ctx->Rsp - 256) & ~static_cast<DWORD64>(15)) - 8;
    ctx->Rip = reinterpret_cast<DWORD64>(&guardLanding);
#elif defined(__i386__)
    ctx->Esp = ((ctx->Esp - 256) & ~static_cast<DWORD>(15)) - 4;
    ctx->Eip = reinterpret_cast<DWORD>(&guardLanding);
#else
#error "guard landing not written for this processor"
#endif
    return EXCEPTION_CONTINUE_EXECUTION;
}

// Kept apart from runGuarded so that the jump target has no C++ cleanups of its own.
__attribute__((noinline)) bool enterGuard(GuardFrame* frame, void (*fn)(void*), void* arg) {
    if (__builtin_setjmp(frame->jump) != 0) return false;
    fn(arg);
    return true;
}

// Takes the frame off the thread's chain on every way out, a C++ exception included.
struct ChainLink {
    GuardFrame* frame;
    explicit ChainLink(GuardFrame* f) : frame(f) {
        frame->prev = topFrame();
        setTopFrame(frame);
    }
    ~ChainLink() { setTopFrame(frame->prev); }
};

}  // namespace

bool runGuarded(void (*fn)(void*), void* arg, unsigned long* code) {
    installOnce();
    GuardFrame frame;
    frame.prev = nullptr;
    frame.code = 0;
    frame.fired = 0;
    bool completed;
    {
        ChainLink link(&frame);
        completed = enterGuard(&frame, fn, arg);
    }
    if (code) *code = completed ? 0 : frame.code;
    if (!completed && frame.code == EXCEPTION_STACK_OVERFLOW) _resetstkoflw();
    return completed;
}

bool insideGuard() { return topFrame() != nullptr; }
