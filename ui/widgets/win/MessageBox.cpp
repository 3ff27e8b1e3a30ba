#include "ui/widgets/win/MessageBox.h"

#include <atomic>

namespace ui {

namespace {
std::atomic<MessageBoxHook> g_hook{nullptr};
std::atomic<int> g_openModals{0};
}

int openModals() { return g_openModals.load(); }

ModalScope::ModalScope() { ++g_openModals; }
ModalScope::~ModalScope() { --g_openModals; }

int messageBox(HWND owner, const char* text, const char* caption, UINT flags) {
    const ModalScope open;
    if (MessageBoxHook hook = g_hook.load()) return hook(owner, text, caption, flags);
    return ::MessageBoxA(owner, text, caption, flags);
}

void setMessageBoxHook(MessageBoxHook hook) { g_hook.store(hook); }

}  // namespace ui
