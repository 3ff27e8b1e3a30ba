#include "core/sys/win/SehGuard.h"

#include <malloc.h>

#include <cstring>
#include <mutex>

#if !defined(__x86_64__)
#error "the guard's call frame is written for x86_64"
#endif

namespace {

// The exception of the last fault a guard caught on this thread.
struct CaughtFault {
    EXCEPTION_RECORD record;
    CONTEXT context;
    EXCEPTION_POINTERS pointers;
    bool held;
};

thread_local CaughtFault tCaught;

// One guard on a thread's chain. Lives in runGuarded's frame.
struct GuardFrame {
    void* jump[5];                 // __builtin_setjmp buffer
    GuardFrame* volatile prev;     // next outer guard of the same thread
    CaughtFault* caught;           // this thread's record of a caught fault
    volatile DWORD code;           // exception code that ended the body
    volatile LONG fired;           // set once a handler has redirected the thread
};

// Exception codes that belong to C++ exception handling (MSVC and GCC runtimes).
constexpr DWORD kMsvcCxxException = 0xE06D7363;
constexpr DWORD kGccThrow = 0x20474343;     // "GCC " raise
constexpr DWORD kGccUnwind = 0x21474343;    // unwind of a GCC exception
constexpr DWORD kGccForcedUnwind = 0x22474343;

DWORD g_tlsSlot = TLS_OUT_OF_INDEXES;
std::once_flag g_once;

LONG CALLBACK stackOverflowHandler(EXCEPTION_POINTERS* info);

void installOnce() {
    std::call_once(g_once, [] {
        g_tlsSlot = ::TlsAlloc();
        ::AddVectoredExceptionHandler(1, stackOverflowHandler);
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
// pointer and the guard that took the fault as its argument; leaves at once to that guard.
[[noreturn]] __attribute__((noinline)) void guardLanding(GuardFrame* frame) {
    setTopFrame(frame);
    __builtin_longjmp(frame->jump, 1);
}

// Takes the fault for `frame` when it is a guarded one: keeps the exception and the
// context as they were, then turns the context into a call of guardLanding.
bool takeFault(GuardFrame* frame, const EXCEPTION_RECORD* rec, CONTEXT* ctx) {
    if (!frame || frame->fired || !isGuardedCode(rec->ExceptionCode)) return false;
    // Cannot be resumed anywhere, the landing included: left to the crash filter.
    if (rec->ExceptionFlags & EXCEPTION_NONCONTINUABLE) return false;
    frame->fired = 1;
    frame->code = rec->ExceptionCode;
    CaughtFault* caught = frame->caught;
    std::memcpy(&caught->record, rec, sizeof caught->record);
    caught->record.ExceptionRecord = nullptr;   // a nested record lives on the dispatcher's stack
    std::memcpy(&caught->context, ctx, sizeof caught->context);
    caught->held = true;

    // Resume in guardLanding as if it had just been called, well below the fault's stack
    // pointer (clear of any red zone) and aligned as at a function's entry. Nothing is
    // written there now: the dispatcher's records still live below the fault's stack.
    ctx->Rsp = ((ctx->Rsp - 256) & ~static_cast<DWORD64>(15)) - 8;
    ctx->Rip = reinterpret_cast<DWORD64>(&guardLanding);
    ctx->Rcx = reinterpret_cast<DWORD64>(frame);
    return true;
}

// A stack overflow leaves no room to search the stack's frames for a handler: taken for
// the innermost guard at once.
LONG CALLBACK stackOverflowHandler(EXCEPTION_POINTERS* info) {
    if (!info || !info->ExceptionRecord || !info->ContextRecord) return EXCEPTION_CONTINUE_SEARCH;
    if (info->ExceptionRecord->ExceptionCode != EXCEPTION_STACK_OVERFLOW)
        return EXCEPTION_CONTINUE_SEARCH;
    return takeFault(topFrame(), info->ExceptionRecord, info->ContextRecord)
               ? EXCEPTION_CONTINUE_EXECUTION
               : EXCEPTION_CONTINUE_SEARCH;
}

// Where cvGuardedCall keeps its GuardFrame, from the frame's stack pointer.
constexpr size_t kGuardFrameSlot = 32;

}  // namespace

// cvGuardedCall(fn, arg, frame) calls fn(arg). Its unwind data names cvGuardFrameHandler
// as the handler of its frame (exceptions only, not unwinds), so the system asks it about
// a fault below it only after every handler nearer the fault declined.
extern "C" void cvGuardedCall(void (*fn)(void*), void* arg, GuardFrame* frame);
extern "C" EXCEPTION_DISPOSITION cvGuardFrameHandler(EXCEPTION_RECORD* rec, void* establisher,
                                                     CONTEXT* ctx, void* dispatch);

asm(R"(
    .text
    .globl cvGuardedCall
    .def cvGuardedCall; .scl 2; .type 32; .endef
    .seh_proc cvGuardedCall
cvGuardedCall:
    subq $40, %rsp
    .seh_stackalloc 40
    .seh_endprologue
    movq %r8, 32(%rsp)
    movq %rcx, %rax
    movq %rdx, %rcx
    callq *%rax
    nop
    addq $40, %rsp
    ret
    .seh_handler cvGuardFrameHandler, @except
    .seh_endproc
)");

extern "C" EXCEPTION_DISPOSITION cvGuardFrameHandler(EXCEPTION_RECORD* rec, void* establisher,
                                                     CONTEXT* ctx, void* /*dispatch*/) {
    if (!rec || !ctx || !establisher) return ExceptionContinueSearch;
    if (rec->ExceptionFlags & (EXCEPTION_UNWINDING | EXCEPTION_EXIT_UNWIND))
        return ExceptionContinueSearch;
    GuardFrame* frame =
        *reinterpret_cast<GuardFrame**>(static_cast<char*>(establisher) + kGuardFrameSlot);
    return takeFault(frame, rec, ctx) ? ExceptionContinueExecution : ExceptionContinueSearch;
}

namespace {

// Kept apart from runGuarded so that the jump target has no C++ cleanups of its own.
__attribute__((noinline)) bool enterGuard(GuardFrame* frame, void (*fn)(void*), void* arg) {
    if (__builtin_setjmp(frame->jump) != 0) return false;
    cvGuardedCall(fn, arg, frame);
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
    frame.caught = &tCaught;   // reached here, so that the handlers never set up thread storage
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

EXCEPTION_POINTERS* lastGuardedFault() {
    CaughtFault& caught = tCaught;
    if (!caught.held) return nullptr;
    caught.pointers.ExceptionRecord = &caught.record;
    caught.pointers.ContextRecord = &caught.context;
    return &caught.pointers;
}
