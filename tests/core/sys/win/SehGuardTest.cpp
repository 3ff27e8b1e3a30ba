/*
 * Tests runGuarded, which runs a body and returns false with the structured exception code when a
 * fault or raised exception ends it. When the body finishes, it returns true with code 0.
 * insideGuard tells whether the calling thread is in a guarded body, and it must be false again
 * once runGuarded returns. Faults come from noinline helpers that use volatile values so the
 * faulting access is kept. Cases cover std::thread and CreateThread threads, C++ exceptions
 * passing through, nested guards, stack overflow, and faults that system routines handle
 * themselves.
 */
#include "core/sys/win/SehGuard.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace {

__attribute__((noinline)) void writeThroughNull(void*) {
    // A volatile pointer keeps the write through null from being removed or folded away.
    volatile int* volatile p = nullptr;
    *p = 42;
}

__attribute__((noinline)) void divideByZero(void* arg) {
    // Volatile operands stop the division from being worked out or rejected at compile time, and
    // storing the result through arg keeps it from being discarded.
    volatile int ten = 10;
    volatile int zero = 0;
    *static_cast<volatile int*>(arg) = ten / zero;
}

struct FaultCase {
    const char* name;
    void (*body)(void*);
    unsigned long code;
};

// Each fault body is paired with the code runGuarded must report for it.
const FaultCase kFaults[] = {
    {"access violation", writeThroughNull, EXCEPTION_ACCESS_VIOLATION},
    {"integer divide by zero", divideByZero, EXCEPTION_INT_DIVIDE_BY_ZERO},
};

// Both faults run in turn, and the guard state must be cleared after each caught one.
void expectFaultsCaught() {
    for (const FaultCase& c : kFaults) {
        int sink = 0;
        unsigned long code = 0;
        EXPECT_FALSE(runGuarded(c.body, &sink, &code)) << c.name;
        EXPECT_EQ(c.code, code) << c.name;
        EXPECT_FALSE(insideGuard()) << c.name;
    }
}

TEST(SehGuard, ReturnsTrueAndRunsBodyWhenNoFault) {
    int calls = 0;
    unsigned long code = 123;
    // code starts at 123 so the test shows a finished body sets it to 0.
    EXPECT_TRUE(runGuarded([&] { ++calls; }, &code));
    EXPECT_EQ(1, calls);
    EXPECT_EQ(0u, code);
}

TEST(SehGuard, CatchesFaultsOnMainThreadWithTheirCodes) { expectFaultsCaught(); }

TEST(SehGuard, CatchesFaultsOnWorkerThreads) {
    bool done[3] = {};
    std::thread workers[3];
    for (int i = 0; i < 3; ++i)
        workers[i] = std::thread([&done, i] {
            // Twenty rounds on each of three threads at once show the guard state is kept per
            // thread.
            for (int round = 0; round < 20; ++round) expectFaultsCaught();
            done[i] = true;
        });
    for (auto& t : workers) t.join();
    for (bool d : done) EXPECT_TRUE(d);
}

TEST(SehGuard, CatchesFaultOnThreadStartedThroughWindowsApi) {
    struct Result {
        bool completed = true;
        unsigned long code = 0;
    } r;
    // A raw CreateThread thread; the lambda captures nothing, so it converts to the thread
    // routine. completed starts true, so false proves the fault was caught.
    HANDLE h = ::CreateThread(
        nullptr, 0,
        [](void* p) -> DWORD {
            auto* res = static_cast<Result*>(p);
            res->completed = runGuarded(writeThroughNull, nullptr, &res->code);
            return 0;
        },
        &r, 0, nullptr);
    ASSERT_NE(nullptr, h);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(h, 20000));
    ::CloseHandle(h);
    EXPECT_FALSE(r.completed);
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, r.code);
}

TEST(SehGuard, LetsCppExceptionsPassThrough) {
    bool caught = false;
    try {
        // The C++ exception passes through runGuarded unchanged and reaches the catch outside it.
        runGuarded([] { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error& e) {
        caught = std::string(e.what()) == "boom";
    }
    EXPECT_TRUE(caught);
    EXPECT_FALSE(insideGuard());
    // A fault afterwards is still caught.
    expectFaultsCaught();
}

TEST(SehGuard, CppExceptionCaughtInsideBodyDoesNotEndTheBody) {
    int steps = 0;
    EXPECT_TRUE(runGuarded([&] {
        try {
            throw 7;
        } catch (int v) {
            steps += v;
        }
        ++steps;
    }));
    // 7 from the catch plus 1 after it gives 8, so the body went on running.
    EXPECT_EQ(8, steps);
}

TEST(SehGuard, InnerGuardCatchesAndOuterBodyContinues) {
    unsigned long inner = 0, outer = 0;
    bool innerResult = true;
    volatile int after = 0;   // written before a fault: must not stay in a register
    bool outerResult = runGuarded(
        [&] {
            EXPECT_TRUE(insideGuard());
            innerResult = runGuarded(writeThroughNull, nullptr, &inner);
            EXPECT_TRUE(insideGuard());
            after = after + 1;
            int sink = 0;
            divideByZero(&sink);   // now the outer guard's
            after = after + 1;
        },
        &outer);
    EXPECT_FALSE(innerResult);
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, inner);
    EXPECT_FALSE(outerResult);
    EXPECT_EQ(EXCEPTION_INT_DIVIDE_BY_ZERO, outer);
    // after is 1: the step after the divide never ran, and the increment before it is still
    // visible.
    EXPECT_EQ(1, after);
    EXPECT_FALSE(insideGuard());
}

TEST(SehGuard, ProgramStateIsIntactAfterManyCaughtFaults) {
    // Values kept in registers across the guard must survive the jump back.
    double acc = 1.5;
    long long sum = 0;
    std::string text = "kept";
    for (int i = 0; i < 500; ++i) {
        unsigned long code = 0;
        // Both bodies get &sum, but divideByZero faults before its store, so sum only gains i each
        // round.
        bool ok = runGuarded(i % 2 ? writeThroughNull : divideByZero, &sum, &code);
        EXPECT_FALSE(ok);
        sum += i;
        acc *= 1.0001;
    }
    // 0+1+...+499 = 124750.
    EXPECT_EQ(499LL * 500 / 2, sum);
    EXPECT_GT(acc, 1.5);
    EXPECT_EQ("kept", text);
    std::string grown;
    for (int i = 0; i < 1000; ++i) grown += 'x';   // the heap still works
    EXPECT_EQ(1000u, grown.size());
}

}  // namespace

namespace {

__attribute__((noinline)) int recurseForever(volatile char* previous, int depth) {
    if (depth > (1 << 30)) return 0;   // never reached: the stack runs out long before
    // A 512-byte frame touched at both ends, with the result used after the call, keeps each
    // level's stack use real.
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    frame[511] = previous ? previous[0] : 0;
    return recurseForever(frame, depth + 1) + frame[1];
}

TEST(SehGuard, CatchesStackOverflowAndTheStackIsUsableAgain) {
    // The second round shows the stack can overflow and be caught again after the first.
    for (int round = 0; round < 2; ++round) {
        unsigned long code = 0;
        EXPECT_FALSE(runGuarded([] { recurseForever(nullptr, 0); }, &code)) << round;
        EXPECT_EQ(EXCEPTION_STACK_OVERFLOW, code) << round;
    }
}

}  // namespace

namespace {

// OutputDebugStringA raises and handles an exception of its own, yet the body must finish and
// return true.
TEST(SehGuard, DebugOutputAndRaisedNoticesInsideBodyAreNotFaults) {
    int steps = 0;
    volatile int* counter = &steps;
    EXPECT_TRUE(runGuarded([counter] {
        ::OutputDebugStringA("sys test: guarded debug output\n");
        *counter = *counter + 1;
    }));
    EXPECT_EQ(1, steps);
}

TEST(SehGuard, RaisedErrorCodeIsCaughtWithThatCode) {
    unsigned long code = 0;
    // A software exception ends the body, and its code is reported exactly as raised.
    EXPECT_FALSE(runGuarded([] { ::RaiseException(0xC0DE0001, 0, 0, nullptr); }, &code));
    EXPECT_EQ(0xC0DE0001ul, code);
}

}  // namespace

namespace {

// A fault that a system routine raises and handles under its own handler stays inside that
// routine: the routine returns its answer and the guard around it does not fire. A fault
// that nothing below the guard handles still ends the guarded body, in a system routine
// as in ours.
TEST(SehGuard, FaultsHandledInsideSystemCallsStayThereAndUnhandledOnesEndTheBody) {
    // Address 0x10 is expected to be unmapped, so IsBadReadPtr and IsBadWritePtr meet a fault that
    // they handle themselves and report as nonzero.
    void* const unmapped = reinterpret_cast<void*>(0x10);
    volatile BOOL badRead = FALSE, badWrite = FALSE;
    unsigned long code = 1;
    EXPECT_TRUE(runGuarded(
        [&] {
            badRead = ::IsBadReadPtr(unmapped, 8);
            badWrite = ::IsBadWritePtr(unmapped, 8);
        },
        &code));
    EXPECT_TRUE(badRead);
    EXPECT_TRUE(badWrite);
    // code started at 1, so 0 shows the guard saw no fault.
    EXPECT_EQ(0u, code);

    volatile int steps = 0;
    EXPECT_FALSE(runGuarded(
        [&] {
            steps = ::IsBadReadPtr(unmapped, 8) ? 1 : 0;
            writeThroughNull(nullptr);
            steps = 2;
        },
        &code));
    // steps is 1: IsBadReadPtr returned normally, then the write through null ended the body
    // before steps became 2.
    EXPECT_EQ(1, steps);
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, code);

    // The C runtime's strlen (called through a pointer, so it is the library's) reading
    // through a null pointer: no handler of its own.
    size_t (*volatile length)(const char*) = &std::strlen;
    const char* volatile nothing = nullptr;
    code = 0;
    // The volatile function pointer and string pointer keep the call and its null argument from
    // being inlined or folded.
    EXPECT_FALSE(runGuarded([&] { steps = static_cast<int>(length(nothing)); }, &code));
    EXPECT_EQ(EXCEPTION_ACCESS_VIOLATION, code);
    EXPECT_FALSE(insideGuard());
}

}  // namespace
