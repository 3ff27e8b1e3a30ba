// Form: a top-level window whose child controls come from a layout table, with the event
// hooks the program's windows override (commands, notifications, close query, timers,
// owner drawing), modal showing with a modal result, and Control, a thin handle to one
// child control.
#pragma once

#include <windows.h>

#include <functional>
#include <map>

#include "core/text/RcString.h"

namespace ui {

class Timer;
class TrayIcon;

enum class ControlKind {
    Label,
    Button,
    CheckBox,
    Edit,
    PasswordEdit,
    GroupBox,
    Panel,
    ReportListView,
    OwnerDrawListBox,
};

// One row of a form's layout table. Positions in client pixels.
struct ControlSpec {
    int id;
    ControlKind kind;
    const char* caption;
    int x, y, width, height;
};

// Modal results.
constexpr int kModalNone = 0;
constexpr int kModalOk = 1;
constexpr int kModalCancel = 2;

class Control {
public:
    Control() = default;
    explicit Control(HWND handle) : hwnd_(handle) {}

    HWND handle() const { return hwnd_; }
    bool exists() const { return hwnd_ != nullptr; }
    RcString text() const;
    void setText(const char* text);
    bool enabled() const;
    void setEnabled(bool on);
    bool visible() const;
    void setVisible(bool on);
    bool checked() const;
    void focus();
    bool focused() const;

private:
    HWND hwnd_ = nullptr;
};

class Form {
public:
    // `className` is the window class registered for this form (one class per name).
    Form(const char* className, const char* caption, int clientWidth, int clientHeight);
    virtual ~Form();
    Form(const Form&) = delete;
    Form& operator=(const Form&) = delete;

    // Creates the window (hidden, centred on the desktop) and its controls. False when a
    // window or a control could not be made.
    bool create(const ControlSpec* specs, int count, HWND owner = nullptr);
    template <size_t N>
    bool create(const ControlSpec (&specs)[N], HWND owner = nullptr) {
        return create(specs, static_cast<int>(N), owner);
    }

    HWND handle() const { return hwnd_; }
    Control control(int id) const;
    RcString caption() const;
    void setCaption(const char* text);
    int clientWidth() const;
    void setClientWidth(int width);

    void show();
    void hide();
    bool isVisible() const;
    // Asks the window to close (WM_CLOSE, through the close query).
    void close();

    // Shows the form modally over its owner; returns the modal result (kModalCancel when
    // the window is closed without one).
    int showModal();
    void setModalResult(int result) { modalResult_ = result; }
    int modalResult() const { return modalResult_; }
    bool inModalLoop() const { return inModal_; }

    // Sets a check box and runs its click handling, as a user's click would.
    void setChecked(int id, bool on);

protected:
    // A button, check box or menu entry was used (code as in WM_COMMAND).
    virtual void onCommand(int id, int code) {}
    virtual void onNotify(NMHDR* header) {}
    virtual void onDrawItem(DRAWITEMSTRUCT* item) {}
    // Before closing: false keeps the window open.
    virtual bool onCloseQuery() { return true; }
    // After the window was shown through show() or showModal().
    virtual void onShow() {}
    // Every message of the window; call the base for the default handling.
    virtual LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

private:
    friend class Timer;
    friend class TrayIcon;
    static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
    bool registerClass();
    bool createControl(const ControlSpec& spec);

    RcString className_;
    RcString initialCaption_;
    int clientWidth_;
    int clientHeight_;
    HWND hwnd_ = nullptr;
    HFONT font_ = nullptr;
    int modalResult_ = kModalNone;
    bool inModal_ = false;
    std::map<UINT_PTR, Timer*> timers_;
    std::map<UINT, TrayIcon*> trayIcons_;
};

// Runs the thread's message loop until WM_QUIT; returns its exit code.
int runMessageLoop();

}  // namespace ui
