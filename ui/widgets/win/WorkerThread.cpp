#include "ui/widgets/win/WorkerThread.h"

namespace ui {

namespace {

constexpr UINT kRunHandOver = WM_APP + 1;
constexpr char kHandOverClass[] = "CorvaneUiHandOver";

bool registerHandOverClass(WNDPROC proc) {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = proc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.lpszClassName = kHandOverClass;
    return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

WorkerThread::~WorkerThread() {
    if (running() && !stop(destroyWaitMs_)) {
        // The thread still reads this object (its body, its stop flag): it must not
        // outlive it. Its end is waited for, since TerminateThread only starts it.
        if (::TerminateThread(thread_.get(), 1)) ::WaitForSingleObject(thread_.get(), destroyWaitMs_);
    }
    if (handOver_) ::DestroyWindow(handOver_);
}

LRESULT CALLBACK WorkerThread::handOverProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == kRunHandOver) {
        (*reinterpret_cast<const std::function<void()>*>(lParam))();
        return 1;
    }
    return ::DefWindowProcA(hwnd, message, wParam, lParam);
}

bool WorkerThread::start(std::function<void(WorkerThread&)> body) {
    if (running()) return false;
    if (!handOver_) {
        if (!registerHandOverClass(&WorkerThread::handOverProc)) return false;
        handOver_ = ::CreateWindowExA(0, kHandOverClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      ::GetModuleHandleA(nullptr), nullptr);
        if (!handOver_) return false;
    }
    body_ = std::move(body);
    stop_ = false;
    HANDLE h = ::CreateThread(nullptr, 0, &WorkerThread::threadMain, this, 0, nullptr);
    if (!h) return false;
    thread_.reset(h);
    return true;
}

DWORD WINAPI WorkerThread::threadMain(void* self) {
    auto* t = static_cast<WorkerThread*>(self);
    t->body_(*t);
    return 0;
}

bool WorkerThread::running() const {
    return thread_.valid() && ::WaitForSingleObject(thread_.get(), 0) == WAIT_TIMEOUT;
}

bool WorkerThread::waitFor(DWORD ms) {
    if (!thread_.valid()) return true;
    const DWORD start = ::GetTickCount();
    for (;;) {
        DWORD elapsed = ::GetTickCount() - start;
        if (elapsed >= ms) return ::WaitForSingleObject(thread_.get(), 0) == WAIT_OBJECT_0;
        HANDLE h = thread_.get();
        // Sent messages (the hand-overs) are delivered while waiting.
        DWORD r = ::MsgWaitForMultipleObjects(1, &h, FALSE, ms - elapsed, QS_SENDMESSAGE);
        if (r == WAIT_OBJECT_0) return true;
        if (r == WAIT_OBJECT_0 + 1) {
            MSG msg;
            ::PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
            continue;
        }
        if (r == WAIT_FAILED) return false;
    }
}

bool WorkerThread::stop(DWORD ms) {
    requestStop();
    return waitFor(ms);
}

bool WorkerThread::synchronize(const std::function<void()>& fn) {
    if (!handOver_) return false;
    return ::SendMessageA(handOver_, kRunHandOver, 0, reinterpret_cast<LPARAM>(&fn)) == 1;
}

}  // namespace ui
