#include "ui/widgets/win/Form.h"

#include <commctrl.h>

#include <vector>

#include "ui/widgets/win/MessageBox.h"
#include "ui/widgets/win/Timer.h"
#include "ui/widgets/win/TrayIcon.h"

namespace ui {

// ---------------------------------------------------------------- Control

RcString Control::text() const {
    if (!hwnd_) return RcString();
    int n = ::GetWindowTextLengthA(hwnd_);
    if (n <= 0) return RcString();
    std::vector<char> buf(static_cast<size_t>(n) + 1, '\0');
    int got = ::GetWindowTextA(hwnd_, buf.data(), n + 1);
    return got > 0 ? RcString(buf.data(), got) : RcString();
}

void Control::setText(const char* text) {
    if (hwnd_) ::SetWindowTextA(hwnd_, text ? text : "");
}

bool Control::enabled() const { return hwnd_ && ::IsWindowEnabled(hwnd_); }

void Control::setEnabled(bool on) {
    if (hwnd_) ::EnableWindow(hwnd_, on ? TRUE : FALSE);
}

bool Control::visible() const {
    return hwnd_ && (::GetWindowLongPtrA(hwnd_, GWL_STYLE) & WS_VISIBLE) != 0;
}

void Control::setVisible(bool on) {
    if (hwnd_) ::ShowWindow(hwnd_, on ? SW_SHOWNA : SW_HIDE);
}

bool Control::checked() const {
    return hwnd_ && ::SendMessageA(hwnd_, BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Control::focus() {
    if (hwnd_) ::SetFocus(hwnd_);
}

bool Control::focused() const { return hwnd_ && ::GetFocus() == hwnd_; }

// ---------------------------------------------------------------- Form

namespace {

constexpr DWORD kFormStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU;
constexpr DWORD kFormExStyle = WS_EX_DLGMODALFRAME | WS_EX_CONTROLPARENT;

void initCommonControlsOnce() {
    static bool done = [] {
        INITCOMMONCONTROLSEX icc{sizeof(INITCOMMONCONTROLSEX), ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
        return ::InitCommonControlsEx(&icc) != FALSE;
    }();
    (void)done;
}

}  // namespace

Form::Form(const char* className, const char* caption, int clientWidth, int clientHeight)
    : className_(className), initialCaption_(caption), clientWidth_(clientWidth),
      clientHeight_(clientHeight) {}

Form::~Form() {
    if (hwnd_) {
        ::SetWindowLongPtrA(hwnd_, GWLP_USERDATA, 0);
        ::DestroyWindow(hwnd_);
    }
}

bool Form::registerClass() {
    WNDCLASSEXA wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = &Form::windowProc;
    wc.hInstance = ::GetModuleHandleA(nullptr);
    wc.hCursor = ::LoadCursorA(nullptr, IDC_ARROW);
    wc.hIcon = ::LoadIconA(nullptr, IDI_APPLICATION);
    wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
    wc.lpszClassName = className_.c_str();
    return ::RegisterClassExA(&wc) != 0 || ::GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

bool Form::create(const ControlSpec* specs, int count, HWND owner) {
    if (hwnd_) return true;
    initCommonControlsOnce();
    if (!registerClass()) return false;
    RECT r{0, 0, clientWidth_, clientHeight_};
    ::AdjustWindowRectEx(&r, kFormStyle, FALSE, kFormExStyle);
    const int w = r.right - r.left, h = r.bottom - r.top;
    const int x = (::GetSystemMetrics(SM_CXSCREEN) - w) / 2;
    const int y = (::GetSystemMetrics(SM_CYSCREEN) - h) / 2;
    hwnd_ = ::CreateWindowExA(kFormExStyle, className_.c_str(), initialCaption_.c_str(), kFormStyle,
                              x, y, w, h, owner, nullptr, ::GetModuleHandleA(nullptr), this);
    if (!hwnd_) return false;
    font_ = static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    for (int i = 0; i < count; ++i)
        if (!createControl(specs[i])) return false;
    return true;
}

bool Form::createControl(const ControlSpec& spec) {
    const char* cls = "STATIC";
    DWORD style = WS_CHILD | WS_VISIBLE;
    DWORD exStyle = 0;
    switch (spec.kind) {
    case ControlKind::Label:
        break;
    case ControlKind::Button:
        cls = "BUTTON";
        style |= BS_PUSHBUTTON | WS_TABSTOP;
        break;
    case ControlKind::CheckBox:
        cls = "BUTTON";
        style |= BS_AUTOCHECKBOX | WS_TABSTOP;
        break;
    case ControlKind::Edit:
    case ControlKind::PasswordEdit:
        cls = "EDIT";
        style |= WS_BORDER | ES_AUTOHSCROLL | WS_TABSTOP;
        if (spec.kind == ControlKind::PasswordEdit) style |= ES_PASSWORD;
        break;
    case ControlKind::GroupBox:
        cls = "BUTTON";
        style |= BS_GROUPBOX;
        break;
    case ControlKind::Panel:
        style |= SS_ETCHEDFRAME;
        break;
    case ControlKind::ReportListView:
        cls = WC_LISTVIEWA;
        style |= LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS | WS_TABSTOP;
        exStyle = WS_EX_CLIENTEDGE;
        break;
    case ControlKind::OwnerDrawListBox:
        cls = "LISTBOX";
        style |= LBS_OWNERDRAWFIXED | LBS_HASSTRINGS | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT | WS_VSCROLL |
                 WS_TABSTOP;
        exStyle = WS_EX_CLIENTEDGE;
        break;
    }
    HWND child = ::CreateWindowExA(exStyle, cls, spec.caption ? spec.caption : "", style, spec.x, spec.y,
                                   spec.width, spec.height, hwnd_,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(spec.id)),
                                   ::GetModuleHandleA(nullptr), nullptr);
    if (!child) return false;
    ::SendMessageA(child, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return true;
}

Control Form::control(int id) const { return Control(hwnd_ ? ::GetDlgItem(hwnd_, id) : nullptr); }

RcString Form::caption() const { return Control(hwnd_).text(); }

void Form::setCaption(const char* text) { Control(hwnd_).setText(text); }

int Form::clientWidth() const {
    RECT r{};
    if (hwnd_) ::GetClientRect(hwnd_, &r);
    return r.right - r.left;
}

void Form::setClientWidth(int width) {
    if (!hwnd_) return;
    RECT client{}, window{};
    ::GetClientRect(hwnd_, &client);
    ::GetWindowRect(hwnd_, &window);
    const int outer = (window.right - window.left) - (client.right - client.left);
    ::SetWindowPos(hwnd_, nullptr, 0, 0, width + outer, window.bottom - window.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void Form::show() {
    if (!hwnd_) return;
    const bool wasVisible = isVisible();
    ::ShowWindow(hwnd_, SW_SHOWNORMAL);
    ::SetForegroundWindow(hwnd_);
    if (!wasVisible) onShow();
}

void Form::hide() {
    if (hwnd_) ::ShowWindow(hwnd_, SW_HIDE);
}

bool Form::isVisible() const { return hwnd_ && ::IsWindowVisible(hwnd_); }

void Form::close() {
    if (hwnd_) ::SendMessageA(hwnd_, WM_CLOSE, 0, 0);
}

void Form::setChecked(int id, bool on) {
    Control box = control(id);
    if (!box.exists()) return;
    ::SendMessageA(box.handle(), BM_SETCHECK, on ? BST_CHECKED : BST_UNCHECKED, 0);
    onCommand(id, BN_CLICKED);
}

int Form::showModal() {
    if (!hwnd_ || inModal_) return kModalCancel;
    HWND owner = ::GetWindow(hwnd_, GW_OWNER);
    const bool ownerWasEnabled = owner && ::IsWindowEnabled(owner);
    if (ownerWasEnabled) ::EnableWindow(owner, FALSE);
    modalResult_ = kModalNone;
    inModal_ = true;
    const ModalScope open;
    show();
    MSG msg;
    bool quit = false;
    int quitCode = 0;
    while (modalResult_ == kModalNone) {
        BOOL got = ::GetMessageA(&msg, nullptr, 0, 0);
        if (got <= 0) {   // WM_QUIT (or an error): end the dialog, hand the quit on
            quit = got == 0;
            quitCode = static_cast<int>(msg.wParam);
            if (modalResult_ == kModalNone) modalResult_ = kModalCancel;
            break;
        }
        if (!::IsDialogMessageA(hwnd_, &msg)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
    }
    inModal_ = false;
    if (ownerWasEnabled) ::EnableWindow(owner, TRUE);
    hide();
    if (owner) ::SetActiveWindow(owner);
    if (quit) ::PostQuitMessage(quitCode);
    return modalResult_;
}

LRESULT Form::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_COMMAND:
        onCommand(LOWORD(wParam), lParam ? HIWORD(wParam) : 0);
        return 0;
    case WM_NOTIFY:
        onNotify(reinterpret_cast<NMHDR*>(lParam));
        return 0;
    case WM_DRAWITEM:
        onDrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam));
        return TRUE;
    case WM_TIMER: {
        auto it = timers_.find(wParam);
        if (it != timers_.end()) it->second->tick();
        return 0;
    }
    case WM_CLOSE:
        if (inModal_) {
            if (modalResult_ == kModalNone) modalResult_ = kModalCancel;
            return 0;
        }
        if (onCloseQuery()) hide();
        return 0;
    default:
        break;
    }
    if (message >= kTrayCallbackMessage && message < kTrayCallbackMessage + 16) {
        auto it = trayIcons_.find(message - kTrayCallbackMessage);
        if (it != trayIcons_.end()) it->second->handleCallback(lParam);
        return 0;
    }
    return ::DefWindowProcA(hwnd_, message, wParam, lParam);
}

LRESULT CALLBACK Form::windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
        auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
        // A window of a form's class made without its form gets the default handling.
        if (auto* form = static_cast<Form*>(cs->lpCreateParams)) {
            form->hwnd_ = hwnd;
            ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(form));
        }
    }
    auto* form = reinterpret_cast<Form*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (!form) return ::DefWindowProcA(hwnd, message, wParam, lParam);
    return form->handleMessage(message, wParam, lParam);
}

int runMessageLoop() {
    MSG msg;
    BOOL got;
    while ((got = ::GetMessageA(&msg, nullptr, 0, 0)) > 0) {
        HWND root = msg.hwnd ? ::GetAncestor(msg.hwnd, GA_ROOT) : nullptr;
        if (root && ::IsDialogMessageA(root, &msg)) continue;
        ::TranslateMessage(&msg);
        ::DispatchMessageA(&msg);
    }
    return got == 0 ? static_cast<int>(msg.wParam) : -1;
}

}  // namespace ui
