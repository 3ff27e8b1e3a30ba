#include "tray/logwin/win/LogWindow.h"

#include "tray/logwin/WindowPlace.h"
#include "ui/widgets/win/MessageBox.h"

const char* const kLogWindowClass = "TLogWindow";
const char* const kLogWindowCaption = "Menagens da VPN";
const char* const kStreamEndedText =
    "Conexão com o serviço encerrada; feche e abra esta janela para continuar";

namespace {

using ui::ControlKind;
using W = TLogWindow;

constexpr int kClientWidth = 600;
constexpr int kClientHeight = 220;
constexpr int kToolBarWidth = 80;
constexpr int kPanelWidth = 230;

// Positions for the first layout; layout() places them again whenever the size changes.
const ui::ControlSpec kLayout[] = {
    {W::PlayBut, ControlKind::Button, "Continuar", 4, 4, 72, 24},
    {W::PauseBut, ControlKind::Button, "Pausar", 4, 32, 72, 24},
    {W::FilterBut, ControlKind::Button, "Filtrar", 4, 60, 72, 24},
    {W::ListBox, ControlKind::OwnerDrawListBox, "", kToolBarWidth, 0, kClientWidth - kToolBarWidth, kClientHeight},
    {W::FilterPanel, ControlKind::Panel, "", 0, 0, kPanelWidth, kClientHeight},
    {W::GroupBox1, ControlKind::GroupBox, "", 0, 0, 10, 10},
    {W::FilterLabel, ControlKind::Label, "Filtrar por severidade da mensagem", 0, 0, 10, 10},
    {W::InfoCheck, ControlKind::CheckBox, "Informações", 0, 0, 10, 10},
    {W::WarningCheck, ControlKind::CheckBox, "Avisos", 0, 0, 10, 10},
    {W::ErrorCheck, ControlKind::CheckBox, "Erros", 0, 0, 10, 10},
    {W::Button1, ControlKind::Button, "Fechar", 0, 0, 10, 10},
};

const int kPanelParts[] = {W::FilterPanel, W::GroupBox1, W::FilterLabel, W::InfoCheck,
                           W::WarningCheck, W::ErrorCheck, W::Button1};

}  // namespace

TLogWindow::TLogWindow(LogReaderEnvironment environment)
    : Form(kLogWindowClass, kLogWindowCaption, kClientWidth, kClientHeight),
      environment_(std::move(environment)) {}

TLogWindow::~TLogWindow() {
    // Each reader lets go of this window before it is waited for (~ReadLog).
    current_ = nullptr;
    readers_.clear();
}

bool TLogWindow::create(HWND mainWindow) {
    mainWindow_ = mainWindow;
    if (!Form::create(kLayout, mainWindow)) return false;
    list_.attach(control(ListBox).handle());
    list_.onDraw = [this](const DRAWITEMSTRUCT& item, const RcString& text, uintptr_t level) {
        ListBoxDrawItem(item, text, level);
    };
    // A sizeable tool window.
    HWND h = handle();
    LONG_PTR style = ::GetWindowLongPtrA(h, GWL_STYLE);
    LONG_PTR exStyle = ::GetWindowLongPtrA(h, GWL_EXSTYLE);
    ::SetWindowLongPtrA(h, GWL_STYLE, style | WS_THICKFRAME);
    ::SetWindowLongPtrA(h, GWL_EXSTYLE, (exStyle & ~WS_EX_DLGMODALFRAME) | WS_EX_TOOLWINDOW);
    RECT r{0, 0, kClientWidth, kClientHeight};
    ::AdjustWindowRectEx(&r, static_cast<DWORD>(::GetWindowLongPtrA(h, GWL_STYLE)), FALSE,
                         static_cast<DWORD>(::GetWindowLongPtrA(h, GWL_EXSTYLE)));
    ::SetWindowPos(h, nullptr, 0, 0, r.right - r.left, r.bottom - r.top,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    for (int id : {InfoCheck, WarningCheck, ErrorCheck})
        ::SendMessageA(control(id).handle(), BM_SETCHECK, BST_CHECKED, 0);
    control(PlayBut).setEnabled(false);
    showFilterPanel(false);
    layout();
    return true;
}

// ---------------------------------------------------------------- show and hide

void TLogWindow::FormShow() {
    RECT main{}, own{};
    if (mainWindow_ && ::GetWindowRect(mainWindow_, &main) && ::GetWindowRect(handle(), &own)) {
        // Under the main window when it fits there, and wholly inside the work area of
        // the main window's screen.
        MONITORINFO monitor{};
        monitor.cbSize = sizeof monitor;
        RECT work{};
        if (::GetMonitorInfoA(::MonitorFromWindow(mainWindow_, MONITOR_DEFAULTTONEAREST), &monitor))
            work = monitor.rcWork;
        else if (!::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0))
            work = RECT{0, 0, ::GetSystemMetrics(SM_CXSCREEN), ::GetSystemMetrics(SM_CYSCREEN)};
        const PlacePoint at =
            messageWindowOrigin({main.left, main.top, main.right, main.bottom}, own.right - own.left,
                                own.bottom - own.top, {work.left, work.top, work.right, work.bottom});
        ::SetWindowPos(handle(), nullptr, at.x, at.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    ::SetWindowLongPtrA(handle(), GWL_EXSTYLE, ::GetWindowLongPtrA(handle(), GWL_EXSTYLE) | WS_EX_APPWINDOW);

    letGoOfReader();
    reapEndedReaders();
    auto reader = std::make_unique<ReadLog>(*this, environment_);
    // A reader that cannot start leaves the window without lines, as a failed login does.
    if (reader->start()) {
        current_ = reader.get();
        readers_.push_back(std::move(reader));
    }
    list_.clear();
}

void TLogWindow::FormHide() {
    letGoOfReader();
    reapEndedReaders();
}

void TLogWindow::FormClose() { letGoOfReader(); }

bool TLogWindow::onCloseQuery() {
    FormClose();
    return true;
}

void TLogWindow::letGoOfReader() {
    if (!current_) return;
    current_->link()->letGo();
    current_ = nullptr;
}

void TLogWindow::reapEndedReaders() {
    for (auto it = readers_.begin(); it != readers_.end();) {
        if (it->get() != current_ && !(*it)->running())
            it = readers_.erase(it);
        else
            ++it;
    }
}

int TLogWindow::runningReaders() const {
    int n = 0;
    for (const auto& reader : readers_)
        if (reader->running()) ++n;
    return n;
}

// ---------------------------------------------------------------- lines

void TLogWindow::lineReceived(const RcString& line) {
    if (paused_) {
        // A line no filter would show is not held: it would only push out one that would.
        if (canBeShown(line)) held_.add(line);
        return;
    }
    showLine(line);
}

void TLogWindow::showLine(const RcString& line) {
    const LogLevel level = shownLevel(line, filters_);
    if (level == LogLevel::None) return;
    addShown(shownText(line), level);
}

void TLogWindow::streamEnded() {
    // Shown whatever the pause and the filters: it is the last thing the stream says. The
    // lines held while paused came before it and no more will come: they go first, so
    // that this line stays the last.
    while (!held_.empty()) showLine(held_.takeOldest());
    addShown(RcString(kStreamEndedText), LogLevel::Error);
}

void TLogWindow::addShown(const RcString& text, LogLevel level) {
    HWND box = list_.handle();
    ::SendMessageA(box, WM_SETREDRAW, FALSE, 0);
    list_.add(text.c_str(), static_cast<uintptr_t>(level));
    if (list_.count() > kMaxShownLines) list_.removeAt(0);
    list_.showLast();
    ::SendMessageA(box, WM_SETREDRAW, TRUE, 0);
    ::InvalidateRect(box, nullptr, TRUE);
}

COLORREF TLogWindow::levelColour(uintptr_t level, bool selected) {
    if (selected) return RGB(255, 255, 255);
    switch (level) {
    case 1: return 0xFF0000;   // blue
    case 2: return 0x008080;   // olive
    case 3: return 0x0000FF;   // red
    default: return 0x000000;
    }
}

void TLogWindow::ListBoxDrawItem(const DRAWITEMSTRUCT& item, const RcString& text, uintptr_t level) {
    const bool selected = (item.itemState & ODS_SELECTED) != 0;
    ::FillRect(item.hDC, &item.rcItem, ::GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_INFOBK));
    ::SetBkMode(item.hDC, TRANSPARENT);
    ::SetTextColor(item.hDC, levelColour(level, selected));
    ::TextOutA(item.hDC, item.rcItem.left + 2, item.rcItem.top, text.c_str(), text.length());
}

void TLogWindow::ListBoxDblClick() {
    const int selected = static_cast<int>(::SendMessageA(list_.handle(), LB_GETCURSEL, 0, 0));
    if (selected < 0) return;
    const RcString text = list_.text(selected);
    switch (list_.data(selected)) {
    case 1:
        ui::messageBox(handle(), text.c_str(), "[Informação] - Mensagem do Log", MB_OK | MB_ICONINFORMATION);
        break;
    case 2:
        ui::messageBox(handle(), text.c_str(), "[Aviso] - Mensagem do Log", MB_OK | MB_ICONWARNING);
        break;
    case 3:
        ui::messageBox(handle(), text.c_str(), "[Erro] - Mensagem do Log", MB_OK | MB_ICONERROR);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- pause, play, filters

void TLogWindow::PauseButClick() {
    control(PlayBut).setEnabled(true);
    control(PauseBut).setEnabled(false);
    paused_ = true;
}

void TLogWindow::PlayButClick() {
    control(PlayBut).setEnabled(false);
    control(PauseBut).setEnabled(true);
    paused_ = false;
    while (!held_.empty()) lineReceived(held_.takeOldest());
}

void TLogWindow::FilterButClick() {
    if (control(FilterPanel).visible()) {
        filters_.info = control(InfoCheck).checked();
        filters_.warnings = control(WarningCheck).checked();
        filters_.errors = control(ErrorCheck).checked();
        showFilterPanel(false);
        ::SendMessageA(control(FilterBut).handle(), BM_SETSTATE, FALSE, 0);
    } else {
        showFilterPanel(true);
        ::SendMessageA(control(FilterBut).handle(), BM_SETSTATE, TRUE, 0);
    }
}

void TLogWindow::showFilterPanel(bool on) {
    for (int id : kPanelParts) control(id).setVisible(on);
    layout();
}

void TLogWindow::layout() {
    RECT client{};
    if (!handle() || !::GetClientRect(handle(), &client)) return;
    const int w = client.right, h = client.bottom;
    const bool panel = control(FilterPanel).visible();
    const int listRight = panel ? w - kPanelWidth : w;
    auto place = [this](int id, int x, int y, int cx, int cy) {
        ::MoveWindow(control(id).handle(), x, y, cx < 0 ? 0 : cx, cy < 0 ? 0 : cy, TRUE);
    };
    place(ListBox, kToolBarWidth, 0, listRight - kToolBarWidth, h);
    const int px = w - kPanelWidth;
    place(FilterPanel, px, 0, kPanelWidth, h);
    place(GroupBox1, px + 6, 2, kPanelWidth - 12, 130);
    place(FilterLabel, px + 14, 18, kPanelWidth - 28, 16);
    place(InfoCheck, px + 14, 40, kPanelWidth - 28, 20);
    place(WarningCheck, px + 14, 64, kPanelWidth - 28, 20);
    place(ErrorCheck, px + 14, 88, kPanelWidth - 28, 20);
    place(Button1, px + kPanelWidth - 86, 140, 80, 24);
}

// ---------------------------------------------------------------- messages

void TLogWindow::onCommand(int id, int code) {
    switch (id) {
    case PauseBut: PauseButClick(); return;
    case PlayBut: PlayButClick(); return;
    case FilterBut:
    case Button1: FilterButClick(); return;
    case ListBox:
        if (code == LBN_DBLCLK) ListBoxDblClick();
        return;
    default:
        return;
    }
}

void TLogWindow::onDrawItem(DRAWITEMSTRUCT* item) {
    if (item && item->CtlID == static_cast<UINT>(ListBox)) list_.draw(*item);
}

LRESULT TLogWindow::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SHOWWINDOW:
        // The owner going to the notification area does not take this window with it.
        if (wParam == 0 && lParam == SW_PARENTCLOSING) return 0;
        if (wParam == 0 && lParam == 0) FormHide();
        break;
    case WM_CTLCOLORLISTBOX:
        if (reinterpret_cast<HWND>(lParam) == list_.handle())
            return reinterpret_cast<LRESULT>(::GetSysColorBrush(COLOR_INFOBK));
        break;
    case WM_SIZE:
        layout();
        break;
    default:
        break;
    }
    return Form::handleMessage(message, wParam, lParam);
}
