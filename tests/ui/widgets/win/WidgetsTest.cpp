// The widget layer with real windows (under Xvfb), driven by messages.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "ui/widgets/win/Form.h"
#include "ui/widgets/win/MessageBox.h"
#include "ui/widgets/win/OwnerDrawListBox.h"
#include "ui/widgets/win/PopupMenu.h"
#include "ui/widgets/win/ReportListView.h"
#include "ui/widgets/win/Timer.h"
#include "ui/widgets/win/TrayIcon.h"
#include "ui/widgets/win/WorkerThread.h"

namespace {

// Runs the thread's messages for `ms` milliseconds.
void pump(DWORD ms) {
    const DWORD start = ::GetTickCount();
    MSG msg;
    while (::GetTickCount() - start < ms) {
        while (::PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
            ::TranslateMessage(&msg);
            ::DispatchMessageA(&msg);
        }
        ::Sleep(5);
    }
}

enum { kOk = 101, kCancel, kCheck, kEdit, kList, kLines };

const ui::ControlSpec kLayout[] = {
    {kOk, ui::ControlKind::Button, "OK", 10, 10, 75, 25},
    {kCancel, ui::ControlKind::Button, "Cancelar", 90, 10, 75, 25},
    {kCheck, ui::ControlKind::CheckBox, "Lembrar", 10, 40, 150, 20},
    {kEdit, ui::ControlKind::PasswordEdit, "", 10, 65, 150, 21},
    {kList, ui::ControlKind::ReportListView, "", 10, 90, 300, 100},
    {kLines, ui::ControlKind::OwnerDrawListBox, "", 10, 195, 300, 60},
};

class TestForm : public ui::Form {
public:
    TestForm() : Form("CorvaneWidgetTestForm", "Teste", 320, 260) {}
    std::vector<std::pair<int, int>> commands;
    bool refuseClose = false;

protected:
    void onCommand(int id, int code) override {
        commands.emplace_back(id, code);
        if (id == kOk) setModalResult(ui::kModalOk);
        if (id == kCancel) setModalResult(ui::kModalCancel);
    }
    bool onCloseQuery() override { return !refuseClose; }
};

TEST(Form, ControlsFromTheLayoutTableAnswerMessages) {
    TestForm f;
    ASSERT_TRUE(f.create(kLayout));
    EXPECT_STREQ("Teste", f.caption().c_str());
    EXPECT_EQ(320, f.clientWidth());
    EXPECT_STREQ("Cancelar", f.control(kCancel).text().c_str());
    ::SendMessageA(f.control(kCheck).handle(), BM_CLICK, 0, 0);
    EXPECT_TRUE(f.control(kCheck).checked());
    ASSERT_FALSE(f.commands.empty());
    EXPECT_EQ(std::make_pair(int(kCheck), int(BN_CLICKED)), f.commands.back());
    f.setChecked(kCheck, false);   // runs the click handling too
    EXPECT_FALSE(f.control(kCheck).checked());
    EXPECT_EQ(2u, f.commands.size());
    f.setClientWidth(200);
    EXPECT_EQ(200, f.clientWidth());
    f.control(kEdit).setText("segredo");
    EXPECT_STREQ("segredo", f.control(kEdit).text().c_str());
    f.control(kEdit).setEnabled(false);
    EXPECT_FALSE(f.control(kEdit).enabled());
}

// Acts on the form once its modal loop runs (from a thread timer that loop delivers). An
// action that ends nothing ends the loop with -1, so that a failure cannot hang the test.
TestForm* g_modalForm = nullptr;
UINT g_modalAction = 0;   // a button id, or 0 to close the window
void CALLBACK actInModalLoop(HWND, UINT, UINT_PTR id, DWORD) {
    if (!g_modalForm || !g_modalForm->inModalLoop()) return;
    ::KillTimer(nullptr, id);
    if (g_modalAction)
        ::SendMessageA(g_modalForm->control(static_cast<int>(g_modalAction)).handle(), BM_CLICK, 0, 0);
    else
        ::SendMessageA(g_modalForm->handle(), WM_CLOSE, 0, 0);
    if (g_modalForm->inModalLoop() && g_modalForm->modalResult() == ui::kModalNone)
        g_modalForm->setModalResult(-1);   // the action did nothing: end, and fail below
}

TEST(Form, ShowModalReturnsTheButtonsResult) {
    TestForm f;
    ASSERT_TRUE(f.create(kLayout));
    g_modalForm = &f;
    g_modalAction = kOk;
    ::SetTimer(nullptr, 0, 50, &actInModalLoop);
    EXPECT_EQ(ui::kModalOk, f.showModal());
    EXPECT_FALSE(f.isVisible());
    g_modalAction = 0;
    ::SetTimer(nullptr, 0, 50, &actInModalLoop);
    EXPECT_EQ(ui::kModalCancel, f.showModal());
    g_modalForm = nullptr;
}

TEST(Form, CloseQueryCanRefuse) {
    TestForm f;
    ASSERT_TRUE(f.create(kLayout));
    f.show();
    f.refuseClose = true;
    f.close();
    EXPECT_TRUE(f.isVisible());
    f.refuseClose = false;
    f.close();
    EXPECT_FALSE(f.isVisible());
}

TEST(Timer, TicksArrivingWhileTheHandlerRunsAreDropped) {
    TestForm f;
    ASSERT_TRUE(f.create(kLayout));
    // A tick that comes after the handler has returned runs it again; what must never
    // happen is a run inside a run, however the ticks fall on a loaded machine.
    int runs = 0, depth = 0, deepest = 0;
    ui::Timer* self = nullptr;
    ui::Timer timer(f, 7, 20, [&] {
        ++runs;
        deepest = std::max(deepest, ++depth);
        EXPECT_TRUE(self->inHandler());
        pump(300);   // a message box would run its own loop here
        --depth;
    });
    self = &timer;
    ASSERT_TRUE(timer.setEnabled(true));
    // Until the first run has ended, however late its tick comes.
    const DWORD start = ::GetTickCount();
    while ((runs == 0 || depth > 0) && ::GetTickCount() - start < 5000) pump(20);
    timer.setEnabled(false);
    EXPECT_GE(runs, 1);
    EXPECT_EQ(1, deepest);
    EXPECT_GT(timer.droppedTicks(), 0);
    EXPECT_FALSE(timer.inHandler());
}

TEST(TrayIcon, TipIsCutAt63Characters) {
    TestForm f;
    ASSERT_TRUE(f.create(kLayout));
    ui::TrayIcon icon(f, 0, "Corvane VPN");
    EXPECT_TRUE(icon.show());
    std::string longTip(200, 'x');
    EXPECT_TRUE(icon.setTip(longTip.c_str()));
    EXPECT_EQ(std::string(63, 'x'), icon.tip().c_str());
    EXPECT_TRUE(icon.setTip("DEVEL\r\nDesconectado"));
    EXPECT_STREQ("DEVEL\r\nDesconectado", icon.tip().c_str());
    int doubleClicks = 0, rightUps = 0;
    icon.onDoubleClick = [&] { ++doubleClicks; };
    icon.onRightButtonUp = [&] { ++rightUps; };
    ::SendMessageA(f.handle(), ui::kTrayCallbackMessage, 0, WM_LBUTTONDBLCLK);
    ::SendMessageA(f.handle(), ui::kTrayCallbackMessage, 0, WM_RBUTTONUP);
    EXPECT_EQ(1, doubleClicks);
    EXPECT_EQ(1, rightUps);
    icon.remove();
}

TEST(ReportListView, RowsKeepSubItemsBeyondTheColumns) {
    TestForm f;
    ASSERT_TRUE(f.create(kLayout));
    ui::ReportListView list;
    list.attach(f.control(kList).handle());
    ASSERT_TRUE(list.addColumn("Servidor", 130));
    ASSERT_TRUE(list.addColumn("Login", 85));
    for (const char* server : {"a.example", "b.example"}) {
        int i = list.addRow();
        ASSERT_GE(i, 0);
        list.row(i).caption = server;
        list.row(i).subItems = {RcString("user"), RcString("VPNSSL_CLIENT.hidden")};
        list.row(i).data = 3;
        list.refreshRow(i);
    }
    EXPECT_STREQ("b.example", list.shownText(1, 0).c_str());
    EXPECT_STREQ("user", list.shownText(1, 1).c_str());
    EXPECT_STREQ("VPNSSL_CLIENT.hidden", list.row(1).subItems[1].c_str());
    EXPECT_EQ(-1, list.selected());
    list.select(1);
    EXPECT_EQ(1, list.selected());
    list.beginUpdate();
    list.clear();
    list.endUpdate();
    EXPECT_EQ(0, list.count());
    EXPECT_EQ(-1, list.selected());
}

TEST(PopupMenu, EntriesAreInsertedAndRemovedByPosition) {
    ui::PopupMenu menu;
    ASSERT_TRUE(menu.append(1, "Restaurar", true));
    ASSERT_TRUE(menu.append(2, "-"));
    ASSERT_TRUE(menu.append(3, "-"));
    ASSERT_TRUE(menu.append(4, "Fechar este programa"));
    ASSERT_TRUE(menu.insert(2, 500, "Conectar a x"));
    ASSERT_TRUE(menu.insert(2, 501, "Conectar a y"));
    EXPECT_EQ(6, menu.count());
    EXPECT_EQ(501u, menu.idAt(2));
    EXPECT_STREQ("Conectar a x", menu.captionAt(3).c_str());
    EXPECT_EQ(1u, ::GetMenuDefaultItem(menu.handle(), FALSE, 0));
    ASSERT_TRUE(menu.removeAt(2));
    EXPECT_EQ(500u, menu.idAt(2));
}

TEST(OwnerDrawListBox, KeepsLinesWithTheirData) {
    TestForm f;
    ASSERT_TRUE(f.create(kLayout));
    f.show();
    ui::OwnerDrawListBox lines;
    lines.attach(f.control(kLines).handle());
    EXPECT_EQ(0, lines.add("primeira", 1));
    EXPECT_EQ(1, lines.add("segunda", 2));
    EXPECT_STREQ("segunda", lines.text(1).c_str());
    EXPECT_EQ(2u, lines.data(1));
    lines.showLast();
    EXPECT_TRUE(lines.removeAt(0));
    EXPECT_EQ(1, lines.count());
}

int g_boxes = 0;
std::string g_lastBox;
int recordBox(HWND, const char* text, const char* caption, UINT) {
    ++g_boxes;
    g_lastBox = std::string(caption) + "|" + text;
    return IDOK;
}

TEST(MessageBoxHook, SeesEveryBox) {
    ui::setMessageBoxHook(&recordBox);
    EXPECT_EQ(IDOK, ui::messageBox(nullptr, "texto", "Erro", MB_ICONERROR));
    ui::setMessageBoxHook(nullptr);
    EXPECT_EQ(1, g_boxes);
    EXPECT_EQ("Erro|texto", g_lastBox);
}

TEST(WorkerThread, HandOverRunsOnTheInterfaceThreadAndStopEndsTheThread) {
    ui::WorkerThread worker;
    const DWORD uiThread = ::GetCurrentThreadId();
    DWORD ranOn = 0;
    bool handedOver = false;
    ASSERT_TRUE(worker.start([&](ui::WorkerThread& self) {
        handedOver = self.synchronize([&] { ranOn = ::GetCurrentThreadId(); });
        while (!self.stopRequested()) ::Sleep(5);
    }));
    EXPECT_FALSE(worker.waitFor(200));   // runs the hand-over, thread still going
    EXPECT_TRUE(handedOver);
    EXPECT_EQ(uiThread, ranOn);
    EXPECT_TRUE(worker.stop(2000));
    EXPECT_FALSE(worker.running());
}

}  // namespace

// A body that ignores the stop request past the destructor's wait: the thread must not
// outlive the object it reads.
TEST(WorkerThread, DestructorEndsAThreadThatIgnoresTheStop) {
    std::atomic<HANDLE> ownThread{nullptr};
    std::atomic<bool> release{false};
    {
        ui::WorkerThread worker(300);
        ASSERT_TRUE(worker.start([&](ui::WorkerThread&) {
            HANDLE h = nullptr;
            ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(), &h,
                              SYNCHRONIZE, FALSE, 0);
            ownThread = h;
            while (!release.load()) ::Sleep(5);
        }));
        const DWORD start = ::GetTickCount();
        while (!ownThread && ::GetTickCount() - start < 5000) ::Sleep(5);
        ASSERT_NE(nullptr, ownThread.load());
    }
    const DWORD ended = ::WaitForSingleObject(ownThread.load(), 0);
    release = true;   // lets a thread that outlived the object leave
    ::WaitForSingleObject(ownThread.load(), 5000);
    ::CloseHandle(ownThread.load());
    EXPECT_EQ(WAIT_OBJECT_0, ended);
}
