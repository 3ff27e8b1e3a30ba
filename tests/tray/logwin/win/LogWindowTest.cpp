// The message window with real controls under Xvfb, and its reader against a scripted
// service that streams lines after STARTLOG.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "core/registry/Scrambler.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "support/win/FakeControlServer.h"
#include "support/win/GuiTestKit.h"
#include "tray/control/win/ControlConnection.h"
#include "tray/logwin/win/LogWindow.h"
#include "ui/widgets/win/Form.h"

using guitest::BoxRecorder;
using testsupport::FakeControlServer;
using testsupport::FakeReply;
using testsupport::FakeRequest;
using W = TLogWindow;

namespace {

std::string logLine(char letter, const std::string& message) {
    return std::string("Mon Jan 05 10:20:30 2026 ") + letter + " " + message;
}

// The main window stand-in: any top-level form owns the message window.
class OwnerForm : public ui::Form {
public:
    OwnerForm() : Form("LogWindowTestOwner", "Corvane - Cliente de VPN", 452, 306) {}
};

class LogWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(owner.create(static_cast<const ui::ControlSpec*>(nullptr), 0));
        registry.setString("USERS\\administrador", "PASSWORD", scrambleText(RcString("segredo")).c_str());
        env.passwordRoot = HKEY_CURRENT_USER;
        env.passwordKey = RcString(registry.abs("USERS\\administrador").c_str());
        env.controlAddress = "127.0.0.1:1";   // nothing listens: the reader ends at once
    }

    std::unique_ptr<W> made() {
        auto w = std::make_unique<W>(env);
        EXPECT_TRUE(w->create(owner.handle()));
        return w;
    }
    static void click(HWND h) { ::SendMessageA(h, BM_CLICK, 0, 0); }
    static std::vector<std::string> texts(W& w) {
        std::vector<std::string> out;
        for (int i = 0; i < w.listBox().count(); ++i) out.push_back(w.listBox().text(i).c_str());
        return out;
    }
    static void feed(W& w, const std::string& line) {
        w.lineReceived(RcString(line.c_str(), static_cast<int>(line.size())));
    }

    OwnerForm owner;
    TestRegistryRoot registry;
    LogReaderEnvironment env;
    BoxRecorder boxes;
};

TEST_F(LogWindowTest, ShowsTheLinesOfThePartsLevelsFromTheTimeOfDay) {
    auto w = made();
    feed(*w, std::string(25, 'I'));        // no level letter
    feed(*w, logLine('D', "depuração"));
    feed(*w, logLine('A', "auditoria"));
    feed(*w, logLine('I', "informação"));
    feed(*w, logLine('W', "aviso"));
    feed(*w, logLine('E', "erro"));
    feed(*w, "");
    ASSERT_EQ((std::vector<std::string>{"10:20:30 2026 I informação", "10:20:30 2026 W aviso",
                                        "10:20:30 2026 E erro"}),
              texts(*w));
    EXPECT_EQ(1u, w->listBox().data(0));
    EXPECT_EQ(2u, w->listBox().data(1));
    EXPECT_EQ(3u, w->listBox().data(2));
}

TEST_F(LogWindowTest, KeepsTheNewest200) {
    auto w = made();
    for (int i = 0; i < 250; ++i) feed(*w, logLine('I', std::to_string(i)));
    ASSERT_EQ(200, w->listBox().count());
    EXPECT_EQ("10:20:30 2026 I 50", texts(*w).front());
    EXPECT_EQ("10:20:30 2026 I 249", texts(*w).back());
}

// A scripted service: LOGIN with the stored password, STARTLOG, then the lines the test
// sends on every open stream.
class LogService {
public:
    LogService()
        : server_([this](const FakeRequest& r) -> FakeReply {
              if (r.word == "LOGIN") {
                  if (r.body.find("segredo") == std::string::npos) return testsupport::errReply("Nome de usuário ou senha inválido");
                  return testsupport::okReply("<STRING_PARAM>\r\n <string name=\"VALUE\">tok</string>\r\n</STRING_PARAM>\r\n");
              }
              if (r.word == "STARTLOG") return testsupport::okReply("");
              return testsupport::errReply("Comando desconhecido");
          }) {}
    std::string address() const { return server_.address(); }
    int streams() const {
        int n = 0;
        for (const auto& w : server_.words()) n += w == "STARTLOG";
        return n;
    }
    void send(const std::string& bytes) { server_.sendToAll(bytes); }
    FakeControlServer& server() { return server_; }

private:
    FakeControlServer server_;
};

TEST_F(LogWindowTest, FiltersChangeOnlyLaterLines) {
    LogService quiet;   // answers and streams nothing: only the lines fed here are shown
    env.controlAddress = RcString(quiet.address().c_str());
    auto w = made();
    w->show();
    feed(*w, logLine('E', "antes"));
    ASSERT_FALSE(w->control(W::FilterPanel).visible());
    click(w->control(W::FilterBut).handle());
    EXPECT_TRUE(w->control(W::FilterPanel).visible());
    EXPECT_TRUE(w->control(W::ErrorCheck).visible());
    EXPECT_TRUE(::SendMessageA(w->control(W::FilterBut).handle(), BM_GETSTATE, 0, 0) & BST_PUSHED);
    for (int id : {W::InfoCheck, W::WarningCheck, W::ErrorCheck}) EXPECT_TRUE(w->control(id).checked());
    EXPECT_TRUE(guitest::saveWindowPicture(w->handle(),
                                           guitest::pictureFolder(CV_BINARY_DIR) + "\\message_window_filters.bmp"));
    click(w->control(W::ErrorCheck).handle());
    // Unticked but not applied yet.
    feed(*w, logLine('E', "ainda mostrada"));
    click(w->control(W::Button1).handle());
    EXPECT_FALSE(w->control(W::FilterPanel).visible());
    EXPECT_FALSE(::SendMessageA(w->control(W::FilterBut).handle(), BM_GETSTATE, 0, 0) & BST_PUSHED);
    EXPECT_FALSE(w->filters().errors);
    EXPECT_TRUE(w->filters().info);
    feed(*w, logLine('E', "depois"));
    feed(*w, logLine('W', "aviso"));
    EXPECT_EQ((std::vector<std::string>{"10:20:30 2026 E antes", "10:20:30 2026 E ainda mostrada",
                                        "10:20:30 2026 W aviso"}),
              texts(*w));
}

TEST_F(LogWindowTest, PauseHolds300AndPlayShowsTheNewest200OldestFirst) {
    auto w = made();
    EXPECT_FALSE(w->control(W::PlayBut).enabled());
    EXPECT_TRUE(w->control(W::PauseBut).enabled());
    click(w->control(W::PauseBut).handle());
    EXPECT_TRUE(w->paused());
    EXPECT_TRUE(w->control(W::PlayBut).enabled());
    EXPECT_FALSE(w->control(W::PauseBut).enabled());
    for (int i = 0; i < 300; ++i) feed(*w, logLine(i % 7 == 0 ? 'D' : 'I', std::to_string(i)));
    EXPECT_EQ(0, w->listBox().count());
    click(w->control(W::PlayBut).handle());
    EXPECT_FALSE(w->paused());
    EXPECT_FALSE(w->control(W::PlayBut).enabled());
    EXPECT_TRUE(w->control(W::PauseBut).enabled());
    EXPECT_EQ(0u, w->heldCount());
    const std::vector<std::string> shown = texts(*w);
    ASSERT_EQ(200u, shown.size());
    EXPECT_EQ("10:20:30 2026 I 299", shown.back());
    // The debug lines (every 7th) were held and dropped at the replay: the newest 200
    // shown lines, in order.
    int expect = 299;
    for (auto it = shown.rbegin(); it != shown.rend(); ++it, --expect) {
        if (expect % 7 == 0) --expect;
        ASSERT_EQ("10:20:30 2026 I " + std::to_string(expect), *it);
    }
}

// A long pause must not hold every line the service writes meanwhile: the newest lines of
// every level are kept.
TEST_F(LogWindowTest, PausedLinesAreCappedKeepingTheNewest) {
    auto w = made();
    click(w->control(W::PauseBut).handle());
    const char letters[] = {'I', 'W', 'E'};
    for (int i = 0; i < 5000; ++i) feed(*w, logLine(letters[i % 3], std::to_string(i)));
    EXPECT_EQ(HeldLines::kCapacity, w->heldCount());
    click(w->control(W::PlayBut).handle());
    ASSERT_EQ(200, w->listBox().count());
    const std::vector<std::string> shown = texts(*w);
    for (int i = 0; i < 200; ++i) {
        const int n = 4800 + i;
        ASSERT_EQ(std::string("10:20:30 2026 ") + letters[n % 3] + " " + std::to_string(n), shown[i]);
        ASSERT_EQ(static_cast<uintptr_t>(n % 3 + 1), w->listBox().data(i));
    }
}

// Lines that can never be shown (too short for a level letter, or a level other than I, W
// and E) are not held, so they cannot push out those that would be; a line whose filter is
// merely off is held.
TEST_F(LogWindowTest, PausedLinesThatCanNeverBeShownAreNotHeld) {
    auto w = made();
    click(w->control(W::PauseBut).handle());
    for (int i = 0; i < 50; ++i) feed(*w, logLine('E', "erro " + std::to_string(i)));
    for (int i = 0; i < 1000; ++i) feed(*w, logLine('D', std::to_string(i)));
    for (int i = 0; i < 1000; ++i) feed(*w, logLine('A', std::to_string(i)));
    for (int i = 0; i < 1000; ++i) feed(*w, std::string(25, 'E'));
    EXPECT_EQ(50u, w->heldCount());
    click(w->control(W::PlayBut).handle());
    ASSERT_EQ(50, w->listBox().count());
    EXPECT_EQ("10:20:30 2026 E erro 0", texts(*w).front());
    EXPECT_EQ("10:20:30 2026 E erro 49", texts(*w).back());

    // Warnings filtered out are still held while paused.
    click(w->control(W::FilterBut).handle());
    click(w->control(W::WarningCheck).handle());
    click(w->control(W::Button1).handle());
    ASSERT_FALSE(w->filters().warnings);
    click(w->control(W::PauseBut).handle());
    feed(*w, logLine('W', "aviso"));
    EXPECT_EQ(1u, w->heldCount());
}

// Pixels of one colour in a drawn line.
int pixelsOf(const std::vector<uint32_t>& bits, COLORREF colour) {
    const uint32_t rgb = (GetRValue(colour) << 16) | (GetGValue(colour) << 8) | GetBValue(colour);
    int n = 0;
    for (uint32_t p : bits)
        if ((p & 0xFFFFFF) == rgb) ++n;
    return n;
}

TEST_F(LogWindowTest, DrawsEachLevelInItsColourOnTheTooltipColour) {
    auto w = made();
    feed(*w, logLine('I', "informação"));
    feed(*w, logLine('W', "aviso"));
    feed(*w, logLine('E', "erro"));
    const int width = 300, height = 16;
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = width;
    bi.bmiHeader.biHeight = -height;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    void* raw = nullptr;
    HDC dc = ::CreateCompatibleDC(nullptr);
    HBITMAP bmp = ::CreateDIBSection(dc, &bi, DIB_RGB_COLORS, &raw, nullptr, 0);
    ASSERT_TRUE(bmp && raw);
    HGDIOBJ oldBmp = ::SelectObject(dc, bmp);
    HGDIOBJ oldFont = ::SelectObject(dc, ::GetStockObject(DEFAULT_GUI_FONT));
    struct Case {
        int index;
        bool selected;
        COLORREF text;
        COLORREF back;
    };
    const COLORREF info = ::GetSysColor(COLOR_INFOBK), highlight = ::GetSysColor(COLOR_HIGHLIGHT);
    const COLORREF colours[] = {0xFF0000, 0x008080, 0x0000FF};
    const Case cases[] = {
        {0, false, 0xFF0000, info}, {1, false, 0x008080, info}, {2, false, 0x0000FF, info},
        {2, true, RGB(255, 255, 255), highlight},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        DRAWITEMSTRUCT item{};
        item.CtlType = ODT_LISTBOX;
        item.CtlID = W::ListBox;
        item.itemID = static_cast<UINT>(c.index);
        item.itemAction = ODA_DRAWENTIRE;
        item.itemState = c.selected ? ODS_SELECTED : 0;
        item.hwndItem = w->listBox().handle();
        item.hDC = dc;
        item.rcItem = {0, 0, width, height};
        ::SendMessageA(w->handle(), WM_DRAWITEM, W::ListBox, reinterpret_cast<LPARAM>(&item));
        ::GdiFlush();
        const std::vector<uint32_t> bits(static_cast<uint32_t*>(raw), static_cast<uint32_t*>(raw) + width * height);
        // Filled with the brush: the corners and the first two columns are background.
        EXPECT_EQ(c.back & 0xFFFFFF, RGB(GetBValue(bits[0]), GetGValue(bits[0]), GetRValue(bits[0])));
        EXPECT_EQ(c.back & 0xFFFFFF, RGB(GetBValue(bits[width - 1]), GetGValue(bits[width - 1]), GetRValue(bits[width - 1])));
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < 2; ++x) ASSERT_EQ(pixelsOf({bits[y * width + x]}, c.back), 1) << x << "," << y;
        }
        EXPECT_GT(pixelsOf(bits, c.text), 10);
        for (COLORREF other : colours) {
            if (other != c.text) {
                EXPECT_EQ(0, pixelsOf(bits, other));
            }
        }
    }
    ::SelectObject(dc, oldFont);
    ::SelectObject(dc, oldBmp);
    ::DeleteObject(bmp);
    ::DeleteDC(dc);
}

TEST_F(LogWindowTest, DoubleClickShowsTheLineInABoxOfItsLevel) {
    auto w = made();
    w->show();
    feed(*w, logLine('I', "informação"));
    feed(*w, logLine('W', "aviso"));
    feed(*w, logLine('E', "erro"));
    struct Case {
        int index;
        const char* caption;
        UINT icon;
    };
    const Case cases[] = {
        {0, "[Informação] - Mensagem do Log", MB_ICONINFORMATION},
        {1, "[Aviso] - Mensagem do Log", MB_ICONWARNING},
        {2, "[Erro] - Mensagem do Log", MB_ICONERROR},
    };
    HWND list = w->listBox().handle();
    ::SendMessageA(list, LB_SETTOPINDEX, 0, 0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.caption);
        boxes.boxes.clear();
        RECT r{};
        ASSERT_NE(LB_ERR, ::SendMessageA(list, LB_GETITEMRECT, c.index, reinterpret_cast<LPARAM>(&r)));
        const LPARAM at = MAKELPARAM(r.left + 20, (r.top + r.bottom) / 2);
        ::SendMessageA(list, WM_LBUTTONDOWN, MK_LBUTTON, at);
        ::SendMessageA(list, WM_LBUTTONUP, 0, at);
        ::SendMessageA(list, WM_LBUTTONDBLCLK, MK_LBUTTON, at);
        ::SendMessageA(list, WM_LBUTTONUP, 0, at);
        guitest::pump(20);
        ASSERT_EQ(1u, boxes.boxes.size());
        EXPECT_EQ(c.caption, boxes.boxes[0].caption);
        EXPECT_EQ(w->listBox().text(c.index).c_str(), boxes.boxes[0].text);
        EXPECT_EQ(c.icon, boxes.boxes[0].flags & MB_ICONMASK);
    }
    // Nothing selected: no box.
    boxes.boxes.clear();
    ::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    w->ListBoxDblClick();
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(LogWindowTest, ShowsBelowTheMainWindowWithATaskbarButtonAndStaysWhenItHides) {
    // Where there is room below the main window on any screen size.
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    ::SetWindowPos(owner.handle(), nullptr, work.left + 10, work.top + 10, 0, 0,
                   SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    owner.show();
    auto w = made();
    w->show();
    RECT main{}, own{};
    ::GetWindowRect(owner.handle(), &main);
    ::GetWindowRect(w->handle(), &own);
    EXPECT_EQ(main.bottom, own.top);
    EXPECT_TRUE(::GetWindowLongPtrA(w->handle(), GWL_EXSTYLE) & WS_EX_APPWINDOW);
    EXPECT_STREQ("Menagens da VPN", w->caption().c_str());

    // The owner going away (to the notification area) leaves the message window shown.
    ::SendMessageA(w->handle(), WM_SHOWWINDOW, FALSE, SW_PARENTCLOSING);
    EXPECT_TRUE(w->isVisible());
    ::ShowWindow(owner.handle(), SW_MINIMIZE);
    guitest::pump(50);
    EXPECT_TRUE(w->isVisible());
    owner.hide();
    guitest::pump(50);
    EXPECT_TRUE(w->isVisible());
    // Any other hide is a hide.
    w->close();
    EXPECT_FALSE(w->isVisible());
    EXPECT_EQ(nullptr, w->currentLink());
}

// Wherever the main window is, the message window lies inside the work area; under the
// main window whenever it fits there.
TEST_F(LogWindowTest, ShowsInsideTheWorkArea) {
    RECT work{};
    ASSERT_TRUE(::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0));
    auto w = made();
    RECT own{};
    ASSERT_TRUE(::GetWindowRect(w->handle(), &own));
    const int height = own.bottom - own.top;
    struct Case {
        int x, y;
        bool under;
    };
    const Case cases[] = {
        {work.left + 10, work.top + 10, true},
        {work.left - 77, work.bottom - 330, false},
        {work.right - 200, work.bottom - 100, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        w->hide();
        ::SetWindowPos(owner.handle(), nullptr, c.x, c.y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
        owner.show();
        w->show();
        RECT main{};
        ASSERT_TRUE(::GetWindowRect(owner.handle(), &main));
        ASSERT_TRUE(::GetWindowRect(w->handle(), &own));
        EXPECT_GE(own.left, work.left);
        EXPECT_GE(own.top, work.top);
        EXPECT_LE(own.right, work.right);
        EXPECT_LE(own.bottom, work.bottom);
        if (c.under) {
            EXPECT_EQ(main.bottom, own.top);
            EXPECT_EQ(main.left, own.left);
        }
        EXPECT_EQ(height, own.bottom - own.top);
    }
}

// ---------------------------------------------------------------- the reader


TEST_F(LogWindowTest, StreamsLinesAfterStartlogAndOneReaderAfterHideAndShow) {
    LogService service;
    env.controlAddress = RcString(service.address().c_str());
    auto w = made();
    feed(*w, logLine('I', "de antes"));
    w->show();
    EXPECT_EQ(0, w->listBox().count());   // emptied at each show
    ASSERT_TRUE(guitest::waitFor([&] { return service.streams() == 1; }, 10000));
    ASSERT_TRUE(guitest::waitFor([&] { return w->currentLink() != nullptr; }, 1000));
    // The stream is set up once STARTLOG is answered; give the reader its socket.
    guitest::pump(200);
    service.send(logLine('I', "primeira") + "\r\n" + logLine('E', "segunda") + "\r\n");
    ASSERT_TRUE(guitest::waitFor([&] { return w->listBox().count() == 2; }, 10000));
    EXPECT_EQ((std::vector<std::string>{"10:20:30 2026 I primeira", "10:20:30 2026 E segunda"}), texts(*w));
    const auto requests = service.server().requests();
    ASSERT_GE(requests.size(), 2u);
    EXPECT_EQ("LOGIN", requests[0].word);
    EXPECT_NE(std::string::npos, requests[0].body.find("administrador"));
    EXPECT_EQ("STARTLOG", requests[1].word);
    EXPECT_EQ("", requests[1].body);
    EXPECT_TRUE(guitest::saveWindowPicture(w->handle(), guitest::pictureFolder(CV_BINARY_DIR) + "\\message_window.bmp"));

    // Hidden: the reader lets go (woken at once); shown again at once, before the old
    // reader has ended: one new reader, and only it hands lines to the window.
    w->hide();
    w->show();
    ASSERT_TRUE(guitest::waitFor([&] { return service.streams() == 2; }, 10000));
    ASSERT_TRUE(guitest::waitFor([&] { return w->runningReaders() == 1; }, 10000));
    guitest::pump(300);
    service.send(logLine('W', "depois") + "\r\n");
    ASSERT_TRUE(guitest::waitFor([&] { return w->listBox().count() >= 1; }, 10000));
    guitest::pump(300);
    EXPECT_EQ((std::vector<std::string>{"10:20:30 2026 W depois"}), texts(*w));
    EXPECT_EQ(1, w->runningReaders());
}

// The service stopping (or restarting) ends the stream: the window says so in a line of
// its own, in the error colour, after the lines it had; a hide ends nothing it reports.
TEST_F(LogWindowTest, AStreamThatEndsAddsTheWindowsOwnLineInTheErrorColour) {
    LogService service;
    env.controlAddress = RcString(service.address().c_str());
    auto w = made();
    w->show();
    ASSERT_TRUE(guitest::waitFor([&] { return service.streams() == 1; }, 10000));
    guitest::pump(200);
    service.send(logLine('I', "antes do fim") + "\r\n");
    ASSERT_TRUE(guitest::waitFor([&] { return w->listBox().count() == 1; }, 10000));
    service.server().dropConnections();
    ASSERT_TRUE(guitest::waitFor([&] { return w->runningReaders() == 0; }, 10000));
    guitest::pump(50);
    ASSERT_EQ((std::vector<std::string>{"10:20:30 2026 I antes do fim",
                                        "Conexão com o serviço encerrada; feche e abra esta janela para continuar"}),
              texts(*w));
    EXPECT_EQ(3u, w->listBox().data(1));

    // Shown again: a new stream; hidden: the stream it let go of adds nothing.
    w->hide();
    w->show();
    ASSERT_TRUE(guitest::waitFor([&] { return service.streams() == 2; }, 10000));
    ASSERT_TRUE(guitest::waitFor([&] { return w->runningReaders() == 1; }, 10000));
    w->hide();
    ASSERT_TRUE(guitest::waitFor([&] { return w->runningReaders() == 0; }, 10000));
    guitest::pump(50);
    EXPECT_EQ(0, w->listBox().count());
}

// The stream ending while the window is paused: the lines held until then came before
// the end, so after the pause they stand before the window's own line, which stays last.
TEST_F(LogWindowTest, AStreamThatEndsWhilePausedKeepsItsOwnLineAfterTheHeldLines) {
    auto w = made();
    feed(*w, logLine('I', "antes da pausa"));
    click(w->control(W::PauseBut).handle());
    feed(*w, logLine('W', "guardada"));
    feed(*w, logLine('E', "também guardada"));
    w->streamEnded();
    click(w->control(W::PlayBut).handle());
    ASSERT_EQ((std::vector<std::string>{"10:20:30 2026 I antes da pausa", "10:20:30 2026 W guardada",
                                        "10:20:30 2026 E também guardada", kStreamEndedText}),
              texts(*w));
    EXPECT_EQ(3u, w->listBox().data(3));
    EXPECT_EQ(0u, w->heldCount());
}

TEST_F(LogWindowTest, BadStreamLinesShowNothingAndAnOverlongLineShowsOnce) {
    LogService service;
    env.controlAddress = RcString(service.address().c_str());
    auto w = made();
    w->show();
    ASSERT_TRUE(guitest::waitFor([&] { return service.streams() == 1; }, 10000));
    guitest::pump(200);
    // Over the reader's 1024 bytes: every piece of it has an E at its index 25.
    const std::string longLine = logLine('E', std::string(3000, 'E'));
    service.send("curta\r\n" + std::string(25, 'W') + "\r\n" + logLine('D', "dep") + "\r\n" + longLine + "\r\n" +
                 logLine('I', "fim") + "\r\n");
    ASSERT_TRUE(guitest::waitFor([&] {
        return w->listBox().count() > 0 && std::string(w->listBox().text(w->listBox().count() - 1).c_str()).find("fim") != std::string::npos;
    }, 10000));
    const std::vector<std::string> shown = texts(*w);
    ASSERT_EQ(2u, shown.size());
    EXPECT_EQ(longLine.substr(11, ReadLog::kLineBuffer - 1 - 11), shown[0]);
    EXPECT_EQ("10:20:30 2026 I fim", shown[1]);
}

// A service that accepts and never answers: a reader let go while it is still logging in
// ends at once and does not hold the requests of the rest of the program (the main
// window's) for the request's bound; three hide-and-show cycles leave no reader behind.
TEST_F(LogWindowTest, AReaderLetGoWhileLoggingInEndsAtOnceAndHoldsNoRequest) {
    FakeControlServer silent([](const FakeRequest&) -> FakeReply { return FakeReply(); });
    LogService healthy;
    env.controlAddress = RcString(silent.address().c_str());
    auto w = made();
    for (int cycle = 0; cycle < 3; ++cycle) {
        SCOPED_TRACE(cycle);
        w->show();
        // The reader has sent its LOGIN and waits for the reply.
        ASSERT_TRUE(guitest::waitFor([&] { return silent.requests().size() == static_cast<size_t>(cycle + 1); }, 10000));
        w->hide();
    }
    const DWORD start = ::GetTickCount();
    ControlConnection other;
    ASSERT_TRUE(openControlConnection(other, healthy.address().c_str(), "administrador", "segredo"));
    EXPECT_TRUE(controlRequest(other, "STARTLOG", nullptr, nullptr));
    EXPECT_LT(::GetTickCount() - start, 3000u);
    other.clear();
    EXPECT_TRUE(guitest::waitFor([&] { return w->runningReaders() == 0; }, 3000));
    EXPECT_EQ(3u, silent.requests().size());   // nothing but the three logins
    // Let go of, they tell the hidden window nothing.
    guitest::pump(100);
    EXPECT_EQ(0, w->listBox().count());
}

// A reader that cannot start - nothing listens, the login is refused (a wrong stored
// password, or none stored, read as empty), STARTLOG is refused - says so in the window
// with the line of a stream that ended, in the error colour, and shows no box.
TEST_F(LogWindowTest, AReaderThatCannotStartShowsTheEndedLine) {
    LogService refusing;   // refuses any password but "segredo"
    FakeControlServer noLog(testsupport::loginThen(
        [](const FakeRequest&) { return testsupport::errReply("Comando desconhecido"); }));
    struct Case {
        const char* name;
        std::string address;
        const char* key;
        const char* password;
        const char* words;   // the requests the reader made
    };
    const Case cases[] = {
        {"nothing listening", "127.0.0.1:1", "USERS\\administrador", "segredo", ""},
        {"wrong password", refusing.address(), "USERS\\administrador", "errada", "LOGIN"},
        {"no password stored", refusing.address(), "USERS\\ninguem", "", "LOGIN"},
        {"STARTLOG refused", noLog.address(), "USERS\\administrador", "segredo", "LOGIN STARTLOG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t refusingBefore = refusing.server().requests().size();
        const size_t noLogBefore = noLog.requests().size();
        registry.setString("USERS\\administrador", "PASSWORD", scrambleText(RcString(c.password)).c_str());
        env.controlAddress = RcString(c.address.c_str());
        env.passwordKey = RcString(registry.abs(c.key).c_str());
        auto w = made();
        w->show();
        ASSERT_TRUE(guitest::waitFor([&] { return w->runningReaders() == 0; }, 10000));
        guitest::pump(50);
        EXPECT_EQ((std::vector<std::string>{kStreamEndedText}), texts(*w));
        EXPECT_EQ(3u, w->listBox().data(0));
        EXPECT_TRUE(boxes.boxes.empty());
        std::string words;
        std::vector<FakeRequest> requests = refusing.server().requests();
        requests.erase(requests.begin(), requests.begin() + static_cast<long>(refusingBefore));
        const std::vector<FakeRequest> more = noLog.requests();
        requests.insert(requests.end(), more.begin() + static_cast<long>(noLogBefore), more.end());
        for (const auto& r : requests) {
            words += (words.empty() ? "" : " ") + r.word;
            if (r.word == "LOGIN" && std::string(c.password) != "segredo") {
                EXPECT_EQ(std::string::npos, r.body.find("segredo"));
            }
        }
        EXPECT_EQ(c.words, words);
        EXPECT_EQ(0, refusing.streams());
    }
}

// The reader ends by itself (no service): the window's later hide and show touch only
// the link they share, which the ended reader no longer holds; a window destroyed while
// its reader waits on a quiet stream wakes it and is not written to afterwards.
TEST_F(LogWindowTest, ReaderAndWindowShareOnlyAReferenceCountedLink) {
    auto w = made();
    w->show();
    ASSERT_TRUE(guitest::waitFor([&] { return w->runningReaders() == 0; }, 10000));
    std::shared_ptr<ReadLogLink> link = w->currentLink();
    ASSERT_NE(nullptr, link);
    EXPECT_EQ(w.get(), link->window());
    EXPECT_EQ(2, link.use_count());   // the window's reader and this test: the thread let go
    w->hide();
    EXPECT_EQ(nullptr, link->window());
    EXPECT_EQ(nullptr, w->currentLink());
    EXPECT_EQ(1, link.use_count());   // the ended reader is gone
    w->show();
    w->hide();

    LogService service;
    env.controlAddress = RcString(service.address().c_str());
    auto streaming = made();
    streaming->show();
    ASSERT_TRUE(guitest::waitFor([&] { return service.streams() == 1; }, 10000));
    guitest::pump(200);
    std::shared_ptr<ReadLogLink> streamLink = streaming->currentLink();
    const DWORD start = ::GetTickCount();
    streaming.reset();
    EXPECT_LT(::GetTickCount() - start, 3000u);   // woken, not waited out
    EXPECT_EQ(nullptr, streamLink->window());
    EXPECT_EQ(1, streamLink.use_count());
    service.send(logLine('E', "ninguém lê") + "\r\n");   // no window, no reader
    guitest::pump(100);
    EXPECT_EQ(nullptr, streamLink->window());
    EXPECT_EQ(1, streamLink.use_count());
    EXPECT_TRUE(boxes.boxes.empty());
}

}  // namespace
