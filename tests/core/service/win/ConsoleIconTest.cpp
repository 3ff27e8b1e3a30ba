// The console run's notification icon with its real window, menu and notification area
// (under Xvfb); the helper programs are recorded instead of started.
#include "core/service/win/ConsoleIcon.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/app/win/DataDirectory.h"
#include "core/service/win/ConsoleWait.h"
#include "core/service/win/ServiceWrapper.h"
#include "core/sys/win/SystemHelpers.h"
#include "support/TestWait.h"
#include "support/win/GuiTestKit.h"

namespace {

// One shell-execute call as recordExecute saw it. Null strings arrive as "" and show holds the SW_
// value that was passed.
struct Launch {
    std::string verb, program, parameters, directory;
    int show;
};

// A snapshot of one notify call. id tells the icons apart: the tests use 1 for the console icon
// and 2 for the update icon. The strings are copied out of the caller's structure.
struct IconCall {
    DWORD message;
    UINT id;
    UINT flags;
    UINT callback;
    bool hasIcon;
    std::string tip, infoTitle, info;
};

// Guards both vectors: the recorders run on the loop's thread while the tests read them from their
// own thread.
std::mutex gLock;
std::vector<Launch> gLaunches;
std::vector<IconCall> gIconCalls;
// Set only by the picture case and reset in TearDown.
std::atomic<bool> gRealShell{false};
// Counts forwarded calls that the real shell refused; only the menu test checks it.
std::atomic<int> gRefusedByShell{0};

// Maps null to "" so that empty and absent arguments compare alike.
std::string text(const char* s) {
    return s ? s : "";
}

// Records first and forwards after, so every call is recorded even when the shell refuses it.
// Without the real shell it reports success.
BOOL WINAPI recordNotify(DWORD message, PNOTIFYICONDATAA data) {
    {
        std::lock_guard<std::mutex> lock(gLock);
        gIconCalls.push_back({message, data->uID, data->uFlags, data->uCallbackMessage,
                              data->hIcon != nullptr, data->szTip, data->szInfoTitle, data->szInfo});
    }
    // The real notification area only where a test asks for it: under Wine it takes 2 s
    // to remove the last icon.
    if (!gRealShell) return TRUE;
    const BOOL accepted = Shell_NotifyIconA(message, data);
    if (!accepted) ++gRefusedByShell;
    return accepted;
}

// Returns a value above 32, which shell-execute callers read as success, and never starts
// anything.
HINSTANCE WINAPI recordExecute(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory,
                               INT show) {
    std::lock_guard<std::mutex> lock(gLock);
    gLaunches.push_back({text(verb), text(file), text(parameters), text(directory), show});
    return reinterpret_cast<HINSTANCE>(42);
}

// Installed by SetUp and removed by TearDown, so every test records instead of launching.
const ConsoleIconShell kRecorder = {&recordNotify, &recordExecute};

// Returns a copy taken under the lock, so callers can iterate without holding it.
std::vector<Launch> launches() {
    std::lock_guard<std::mutex> lock(gLock);
    return gLaunches;
}

std::vector<IconCall> iconCalls() {
    std::lock_guard<std::mutex> lock(gLock);
    return gIconCalls;
}

void clearRecords() {
    std::lock_guard<std::mutex> lock(gLock);
    gLaunches.clear();
    gIconCalls.clear();
}

// GetCurrentDirectoryA's result is used as the length; on failure it is 0 and the result is empty.
std::string currentDirectory() {
    char buf[MAX_PATH + 1] = {};
    return std::string(buf, GetCurrentDirectoryA(MAX_PATH, buf));
}

// The icon's loop on a thread of its own, as the console run's main thread runs it.
class IconLoop {
public:
    // Waits up to 10 s for the icon window or for the loop's end. window_ stays null when the loop
    // ends first or the wait runs out, which each test asserts against.
    explicit IconLoop(bool withExit = true, HANDLE wait = nullptr, bool showIcon = true) {
        thread_ = std::thread([this, withExit, wait, showIcon] {
            threadId_ = GetCurrentThreadId();
            result_ = runIconLoop(wait, showIcon, withExit);
            ended_ = true;
        });
        testsupport::waitUntil([this] { return consoleIconWindow() != nullptr || ended_; }, 10000);
        window_ = consoleIconWindow();
    }
    // WM_CLOSE is posted only to a living loop; without it join would wait for a loop that never
    // ends. If a test already ended the loop, only the join runs.
    ~IconLoop() {
        if (!ended_ && IsWindow(window_)) PostMessageA(window_, WM_CLOSE, 0, 0);
        thread_.join();
    }
    IconLoop(const IconLoop&) = delete;
    IconLoop& operator=(const IconLoop&) = delete;

    HWND window() const { return window_; }
    DWORD threadId() const { return threadId_; }
    bool endsWithin(int ms) const {
        return testsupport::waitUntil([this] { return ended_.load(); }, ms);
    }
    bool result() const { return result_; }

    // The icon's menu window while the menu is open, else null.
    HWND menuWindow() const {
        // Looks only at top-level windows of the loop's thread. The callback writes the first
        // visible window of the menu class through the LPARAM and returns FALSE to stop.
        HWND found = nullptr;
        EnumThreadWindows(
            threadId_,
            [](HWND w, LPARAM p) -> BOOL {
                char cls[32] = {};
                GetClassNameA(w, cls, sizeof cls);
                if (std::string(cls) != "#32768" || !IsWindowVisible(w)) return TRUE;
                *reinterpret_cast<HWND*>(p) = w;
                return FALSE;
            },
            reinterpret_cast<LPARAM>(&found));
        return found;
    }
    // Polls until a menu appears; returns null when ms runs out.
    HWND waitForMenu(int ms = 5000) const {
        HWND menu = nullptr;
        testsupport::waitUntil([&] { return (menu = menuWindow()) != nullptr; }, ms);
        return menu;
    }
    // Posted, not sent: a sent message would block this thread for as long as the loop thread sat
    // in the open menu.
    void rightClick() const { PostMessageA(window_, kConsoleIconCallback, 0, WM_RBUTTONUP); }

    // Opens the menu and chooses the entry with the keyboard, as a user would.
    bool choose(UINT item) const {
        rightClick();
        HWND menuWindow = waitForMenu();
        if (!menuWindow) return false;
        // The menu window hands out its HMENU, so the item state can be read while the menu is up.
        HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menuWindow, MN_GETHMENU, 0, 0));
        // At most 20 Down presses, each waiting 300 ms for the highlight. An item that never
        // lights up makes choose return false instead of hanging.
        for (int i = 0; i < 20 && !(GetMenuState(menu, item, MF_BYCOMMAND) & MF_HILITE); ++i) {
            PostMessageA(menuWindow, WM_KEYDOWN, VK_DOWN, 0);
            testsupport::waitUntil([&] { return (GetMenuState(menu, item, MF_BYCOMMAND) & MF_HILITE) != 0; },
                                   300);
        }
        if (!(GetMenuState(menu, item, MF_BYCOMMAND) & MF_HILITE)) return false;
        PostMessageA(menuWindow, WM_KEYDOWN, VK_RETURN, 0);
        // Success means Enter closed the menu; the launch itself may follow later on the loop
        // thread.
        return testsupport::waitUntil([&] { return menuClosed(); }, 5000);
    }
    // With no menu open nothing is posted and it returns true at once.
    bool closeMenu() const {
        HWND menuWindow = this->menuWindow();
        if (menuWindow) PostMessageA(menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
        return testsupport::waitUntil([&] { return menuClosed(); }, 5000);
    }

private:
    bool menuClosed() const { return menuWindow() == nullptr; }

    std::thread thread_;
    // Atomic because the loop thread writes these fields while the test thread reads them. window_
    // is written only in the constructor.
    std::atomic<DWORD> threadId_{0};
    std::atomic<bool> ended_{false};
    std::atomic<bool> result_{false};
    HWND window_ = nullptr;
};

// Each test with a data directory of its own, without an update, and the recorder.
class ConsoleIcon : public ::testing::Test {
protected:
    // The process id and tick count give each test its own directory. An empty updtemp means "no
    // update", and the records are cleared before the recorder is installed.
    void SetUp() override {
        char temp[MAX_PATH + 1] = {};
        ASSERT_GT(GetTempPathA(MAX_PATH, temp), 0u);
        dataDir_ = std::string(temp) + "cv_icon_" + std::to_string(GetCurrentProcessId()) + "_" +
                   std::to_string(GetTickCount());
        ASSERT_TRUE(CreateDirectoryA(dataDir_.c_str(), nullptr));
        ASSERT_TRUE(CreateDirectoryA((dataDir_ + "\\updtemp").c_str(), nullptr));
        SetEnvironmentVariableA("CVDATADIR", dataDir_.c_str());
        forgetDataDirForTests();
        clearRecords();
        setConsoleIconShellForTests(&kRecorder);
    }
    // Undoes SetUp after every test. The update file must go before updtemp, because a directory
    // that still holds a file is not removed. The version is put back with -1.
    void TearDown() override {
        setConsoleIconShellForTests(nullptr);
        gRealShell = false;
        overrideWindowsVersion(-1);
        DeleteFileA(updateFile().c_str());
        RemoveDirectoryA((dataDir_ + "\\updtemp").c_str());
        RemoveDirectoryA(dataDir_.c_str());
        SetEnvironmentVariableA("CVDATADIR", nullptr);
        forgetDataDirForTests();
    }
    // The presence of this file is what the tests use as "an update is ready".
    std::string updateFile() const { return dataDir_ + "\\updtemp\\filelist.xml"; }
    // CREATE_ALWAYS leaves an empty file. Removing asserts that the file was there.
    void setUpdate(bool present) {
        if (present) {
            HANDLE f =
                CreateFileA(updateFile().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
            ASSERT_NE(f, INVALID_HANDLE_VALUE);
            CloseHandle(f);
        } else {
            ASSERT_TRUE(DeleteFileA(updateFile().c_str()));
        }
    }
    // For example callsFor(NIM_ADD, 2) counts how often the update icon was added.
    static int callsFor(DWORD message, UINT id) {
        int n = 0;
        for (const IconCall& c : iconCalls())
            n += (c.message == message && c.id == id) ? 1 : 0;
        return n;
    }

    std::string dataDir_;
};

struct MenuEntry {
    // Separators carry id 0 and no caption.
    UINT id;  // 0: separator
    const char* caption;
};

struct MenuCase {
    bool withExit;
    std::vector<MenuEntry> entries;
    // When set, the open menu is also saved as a picture with this file name.
    const char* picture;  // saved when set
};

// gtest prints the parameter with this.
void PrintTo(const MenuCase& c, std::ostream* os) {
    *os << (c.withExit ? "with exit" : "without exit");
}

class ConsoleIconMenu : public ConsoleIcon, public ::testing::WithParamInterface<MenuCase> {};

TEST_P(ConsoleIconMenu, HoldsItsEntriesInOrderWithAdministratorAsDefaultAndTheUpdateGreyed) {
    const MenuCase& c = GetParam();
    // Only the picture case goes to the real notification area.
    gRealShell = c.picture != nullptr;  // the picture shows the real thing
    IconLoop loop(c.withExit);
    ASSERT_NE(loop.window(), nullptr);
    loop.rightClick();
    HWND menuWindow = loop.waitForMenu();
    ASSERT_NE(menuWindow, nullptr);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menuWindow, MN_GETHMENU, 0, 0));
    // The count includes the separators.
    ASSERT_EQ(GetMenuItemCount(menu), static_cast<int>(c.entries.size()));
    for (size_t i = 0; i < c.entries.size(); ++i) {
        // Entries are read by position, since separators have no usable id.
        const UINT state = GetMenuState(menu, static_cast<UINT>(i), MF_BYPOSITION);
        if (c.entries[i].id == 0) {
            EXPECT_TRUE(state & MF_SEPARATOR) << i;
            continue;
        }
        char caption[64] = {};
        GetMenuStringA(menu, static_cast<UINT>(i), caption, sizeof caption, MF_BYPOSITION);
        EXPECT_EQ(GetMenuItemID(menu, static_cast<int>(i)), c.entries[i].id) << i;
        EXPECT_STREQ(caption, c.entries[i].caption) << i;
        // Only the update entry is greyed, because SetUp leaves no update file.
        EXPECT_EQ((state & MF_GRAYED) != 0, c.entries[i].id == kMenuInstallUpdate) << i;
    }
    // With FALSE the default item comes back as a command id, not a position.
    EXPECT_EQ(GetMenuDefaultItem(menu, FALSE, 0), static_cast<UINT>(kMenuAdministrator));
    if (c.picture) {
        EXPECT_TRUE(
            guitest::saveWindowPicture(menuWindow, guitest::pictureFolder(CV_BINARY_DIR) + "\\" + c.picture));
    }
    ASSERT_TRUE(loop.closeMenu());
    // Opening and closing the menu launches nothing, and the shell refused no icon call.
    EXPECT_TRUE(launches().empty());
    EXPECT_EQ(gRefusedByShell, 0);
}

// The two cases differ only in the last "Sair" entry and in the picture.
INSTANTIATE_TEST_SUITE_P(Cases, ConsoleIconMenu,
                         ::testing::Values(MenuCase{true,
                                                    {{kMenuStartStop, "Iniciar/Parar o Halvenet"},
                                                     {0, nullptr},
                                                     {kMenuAdministrator, "Administrador"},
                                                     {0, nullptr},
                                                     {kMenuSetupWizard, "Assistente de configuração"},
                                                     {kMenuInstallUpdate, "Instalar Atualização"},
                                                     {kMenuExit, "Sair"}},
                                                    "console_icon_menu.bmp"},
                                           MenuCase{false,
                                                    {{kMenuStartStop, "Iniciar/Parar o Halvenet"},
                                                     {0, nullptr},
                                                     {kMenuAdministrator, "Administrador"},
                                                     {0, nullptr},
                                                     {kMenuSetupWizard, "Assistente de configuração"},
                                                     {kMenuInstallUpdate, "Instalar Atualização"}},
                                                    nullptr}),
                         [](const ::testing::TestParamInfo<MenuCase>& info) {
                             return std::string(info.param.withExit ? "WithExit" : "WithoutExit");
                         });

// The parameters of the administrator launch, used by the double-click and entry tests. The setup
// wizard starts pagerunner without "-s admin".
const char kAdmin[] = "-i CV_ADMIN -r webapps/pub -s admin";

// SendMessage to the loop thread's window returns only after the message is handled, so the
// launches are recorded before they are read. The right button on the update icon must add none,
// which leaves three.
TEST_F(ConsoleIcon, DoubleClicksStartTheAdministratorOrTheUpdate) {
    IconLoop loop;
    ASSERT_NE(loop.window(), nullptr);
    SendMessageA(loop.window(), kConsoleIconCallback, 0, WM_LBUTTONDBLCLK);
    SendMessageA(loop.window(), kUpdateIconCallback, 0, 1029);  // the balloon clicked
    SendMessageA(loop.window(), kUpdateIconCallback, 0, WM_LBUTTONDBLCLK);
    SendMessageA(loop.window(), kUpdateIconCallback, 0, WM_RBUTTONUP);  // nothing
    const std::vector<Launch> l = launches();
    ASSERT_EQ(l.size(), 3u);
    EXPECT_EQ(l[0].verb, "");
    EXPECT_EQ(l[0].program, "pagerunner.exe");
    EXPECT_EQ(l[0].parameters, kAdmin);
    EXPECT_EQ(l[0].show, SW_HIDE);
    for (int i : {1, 2}) {
        EXPECT_EQ(l[i].verb, "");
        EXPECT_EQ(l[i].program, "patchkit.exe");
        EXPECT_EQ(l[i].parameters, "");
        EXPECT_EQ(l[i].show, SW_SHOWDEFAULT);
    }
}

// The .hta helpers change the server: they ask for elevation except on Windows 2000, XP
// and Server 2003 (codes 7 to 9), where it does not exist in that form.
struct EntryCase {
    int windowsVersion;
    UINT item;
    std::vector<Launch> expected;  // "{cwd}" stands for the current directory
    const char* name;
};

void PrintTo(const EntryCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleIconEntry : public ConsoleIcon, public ::testing::WithParamInterface<EntryCase> {};

// Replaces only the first "{cwd}" (5 characters); each expected string holds at most one.
std::string withDirectory(const std::string& s) {
    std::string out = s;
    const size_t at = out.find("{cwd}");
    if (at != std::string::npos) out.replace(at, 5, currentDirectory());
    return out;
}

TEST_P(ConsoleIconEntry, StartsItsHelpers) {
    const EntryCase& c = GetParam();
    // The version is overridden before the loop starts, since the choice of verb depends on it.
    overrideWindowsVersion(c.windowsVersion);
    IconLoop loop;
    ASSERT_NE(loop.window(), nullptr);
    ASSERT_TRUE(loop.choose(c.item));
    // Waits for at least the expected count, then requires exactly that count, so an extra launch
    // fails.
    ASSERT_TRUE(testsupport::waitUntil([&] { return launches().size() >= c.expected.size(); }, 5000));
    const std::vector<Launch> l = launches();
    ASSERT_EQ(l.size(), c.expected.size());
    for (size_t i = 0; i < l.size(); ++i) {
        EXPECT_EQ(l[i].verb, c.expected[i].verb) << i;
        EXPECT_EQ(l[i].program, c.expected[i].program) << i;
        EXPECT_EQ(l[i].parameters, withDirectory(c.expected[i].parameters)) << i;
        EXPECT_EQ(l[i].directory, withDirectory(c.expected[i].directory)) << i;
        EXPECT_EQ(l[i].show, c.expected[i].show) << i;
    }
    // A helper entry must leave the loop running.
    EXPECT_FALSE(loop.endsWithin(0));
}

// The two differ only in the verb: "runas" asks for elevation, "" does not.
const Launch kStartStop{"runas", "mshta.exe", "\"{cwd}\\webapps\\control\\startstop.hta\"", "{cwd}",
                        SW_SHOWDEFAULT};
const Launch kStartStopXp{"", "mshta.exe", "\"{cwd}\\webapps\\control\\startstop.hta\"", "{cwd}",
                          SW_SHOWDEFAULT};

// The setup wizard starts two helpers in order, pagerunner first. On code 8 the .hta loses "runas"
// just as start/stop does.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleIconEntry,
    ::testing::Values(
        EntryCase{12, kMenuStartStop, {kStartStop}, "StartStopOn7"},
        EntryCase{6, kMenuStartStop, {kStartStop}, "StartStopOnNt4"},
        EntryCase{7, kMenuStartStop, {kStartStopXp}, "StartStopOn2000"},
        EntryCase{8, kMenuStartStop, {kStartStopXp}, "StartStopOnXp"},
        EntryCase{9, kMenuStartStop, {kStartStopXp}, "StartStopOnServer2003"},
        EntryCase{10, kMenuStartStop, {kStartStop}, "StartStopOnVista"},
        EntryCase{16, kMenuStartStop, {kStartStop}, "StartStopOnServer2016"},
        EntryCase{12, kMenuAdministrator, {{"", "pagerunner.exe", kAdmin, "", SW_HIDE}}, "Administrator"},
        EntryCase{12,
                  kMenuSetupWizard,
                  {{"", "pagerunner.exe", "-i CV_ADMIN -r webapps/pub", "", SW_HIDE},
                   {"runas", "mshta.exe", "\"{cwd}\\webapps\\wizard\\wizard.hta\"", "{cwd}", SW_SHOWDEFAULT}},
                  "SetupWizard"},
        EntryCase{8,
                  kMenuSetupWizard,
                  {{"", "pagerunner.exe", "-i CV_ADMIN -r webapps/pub", "", SW_HIDE},
                   {"", "mshta.exe", "\"{cwd}\\webapps\\wizard\\wizard.hta\"", "{cwd}", SW_SHOWDEFAULT}},
                  "SetupWizardOnXp"}),
    [](const ::testing::TestParamInfo<EntryCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleIcon, UpdateIconComesAtTheCheckEnablesItsEntryAndGoesAtTheNextCheck) {
    IconLoop loop;
    ASSERT_NE(loop.window(), nullptr);
    // A WM_TIMER with this id runs one update check at once, without waiting for the real timer.
    SendMessageA(loop.window(), WM_TIMER, kUpdateCheckTimer, 0);
    EXPECT_EQ(callsFor(NIM_ADD, 2), 0);

    setUpdate(true);
    SendMessageA(loop.window(), WM_TIMER, kUpdateCheckTimer, 0);
    SendMessageA(loop.window(), WM_TIMER, kUpdateCheckTimer, 0);  // still there: once only
    ASSERT_EQ(callsFor(NIM_ADD, 2), 1);
    for (const IconCall& c : iconCalls()) {
        if (c.message != NIM_ADD || c.id != 2) continue;
        EXPECT_EQ(c.flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO));
        EXPECT_EQ(c.callback, kUpdateIconCallback);
        EXPECT_TRUE(c.hasIcon);
        EXPECT_EQ(c.tip, "Atualização do Corvane VPN pronta");
        EXPECT_EQ(c.infoTitle, "Atualização do Corvane VPN pronta");
        EXPECT_NE(c.info.find("atualização"), std::string::npos) << c.info;
    }
    // The update entry is now enabled: choosing it starts the update.
    ASSERT_TRUE(loop.choose(kMenuInstallUpdate));
    // Waits because the launch comes from the loop thread after the keyboard choice.
    ASSERT_TRUE(testsupport::waitUntil([] { return !launches().empty(); }, 5000));
    EXPECT_EQ(launches()[0].program, "patchkit.exe");
    EXPECT_EQ(launches()[0].show, SW_SHOWDEFAULT);

    setUpdate(false);
    // After the file is gone, one check removes the icon once and greys the entry again.
    SendMessageA(loop.window(), WM_TIMER, kUpdateCheckTimer, 0);
    EXPECT_EQ(callsFor(NIM_DELETE, 2), 1);
    loop.rightClick();
    HWND menuWindow = loop.waitForMenu();
    ASSERT_NE(menuWindow, nullptr);
    HMENU menu = reinterpret_cast<HMENU>(SendMessageA(menuWindow, MN_GETHMENU, 0, 0));
    EXPECT_TRUE(GetMenuState(menu, kMenuInstallUpdate, MF_BYCOMMAND) & MF_GRAYED);
    ASSERT_TRUE(loop.closeMenu());
}

// The right click itself runs a check. A fresh update shows the update icon and its balloon in
// place of the menu, and the next click finds nothing new.
TEST_F(ConsoleIcon, ARightClickThatFindsAFreshUpdateShowsTheBalloonInsteadOfTheMenu) {
    IconLoop loop;
    ASSERT_NE(loop.window(), nullptr);
    SendMessageA(loop.window(), WM_TIMER, kUpdateCheckTimer, 0);  // no update yet
    setUpdate(true);
    loop.rightClick();
    ASSERT_TRUE(testsupport::waitUntil([] { return callsFor(NIM_ADD, 2) == 1; }, 5000));
    // Gives a wrongly opened menu time to appear, so the null check below is not a race.
    Sleep(300);
    EXPECT_EQ(loop.menuWindow(), nullptr);
    // The next right click finds nothing new and shows the menu.
    loop.rightClick();
    EXPECT_NE(loop.waitForMenu(), nullptr);
    ASSERT_TRUE(loop.closeMenu());
}

TEST_F(ConsoleIcon, IconIsAddedAtStartAndPutBackByMessage4357WithATrailingBlank) {
    IconLoop loop;
    ASSERT_NE(loop.window(), nullptr);
    // Re-adding takes icon 1 away and puts it back; only its tip changes, by one blank.
    SendMessageA(loop.window(), kConsoleIconReAdd, 0, 0);
    // Only icon 1 counts, so update-icon calls cannot add to the three.
    std::vector<IconCall> calls;
    for (const IconCall& c : iconCalls())
        if (c.id == 1) calls.push_back(c);
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[0].tip, "Corvane VPN");
    EXPECT_EQ(calls[1].message, static_cast<DWORD>(NIM_DELETE));
    EXPECT_EQ(calls[2].message, static_cast<DWORD>(NIM_ADD));
    EXPECT_EQ(calls[2].tip, "Corvane VPN ");
    for (int i : {0, 2}) {
        EXPECT_EQ(calls[i].flags, static_cast<UINT>(NIF_MESSAGE | NIF_ICON | NIF_TIP));
        EXPECT_EQ(calls[i].callback, kConsoleIconCallback);
        EXPECT_TRUE(calls[i].hasIcon);
    }
}

// Every road to the end: the window's WM_CLOSE, the stop signal of a console run, the
// wait handle, the console's Ctrl+C and close, and the menu's "Sair".
enum class Ending {
    Close,
    StopSignal,
    WaitHandle,
    ConsoleCtrlC,
    ConsoleClose,
    Exit,
    StopSignalWhileMenuOpen
};

struct EndingCase {
    Ending ending;
    const char* name;
};

void PrintTo(const EndingCase& c, std::ostream* os) {
    *os << c.name;
}

class ConsoleIconEnding : public ConsoleIcon, public ::testing::WithParamInterface<EndingCase> {};

// The update icon is shown first so that both removals are checked. Each ending must end the loop
// within 5 s with a true result and no window, with one NIM_DELETE per icon and no launch.
TEST_P(ConsoleIconEnding, EndsTheLoopAndRemovesBothIcons) {
    const Ending ending = GetParam().ending;
    HANDLE wait = nullptr;
    // Manual reset; this test owns the event and closes it at the end.
    if (ending == Ending::WaitHandle) wait = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (ending == Ending::ConsoleCtrlC || ending == Ending::ConsoleClose) {
        wait = watchConsoleEnd();
        // The console-end event lives for the whole process and stays set once an earlier
        // case (in this process) ended through it.
        ASSERT_NE(wait, nullptr);
        ASSERT_TRUE(ResetEvent(wait));
    }
    {
        IconLoop loop(true, wait);
        ASSERT_NE(loop.window(), nullptr);
        setUpdate(true);
        SendMessageA(loop.window(), WM_TIMER, kUpdateCheckTimer, 0);
        ASSERT_EQ(callsFor(NIM_ADD, 2), 1);
        // Only ConsoleClose needs a thread of its own, because that handler does not return until
        // consoleWaitFinished.
        std::thread console;
        switch (ending) {
            case Ending::Close:
                PostMessageA(loop.window(), WM_CLOSE, 0, 0);
                break;
            case Ending::StopSignal:
                signalServerStop();
                break;
            case Ending::WaitHandle:
                SetEvent(wait);
                break;
            case Ending::ConsoleCtrlC:
                EXPECT_TRUE(handleConsoleEventForTests(CTRL_C_EVENT));
                break;
            case Ending::ConsoleClose:
                // The handler holds the process until the leaving steps are done.
                console = std::thread([] { handleConsoleEventForTests(CTRL_CLOSE_EVENT); });
                break;
            case Ending::Exit:
                // A failed ASSERT returns from the test here, and IconLoop's destructor then posts
                // WM_CLOSE.
                ASSERT_TRUE(loop.choose(kMenuExit));
                break;
            case Ending::StopSignalWhileMenuOpen:
                // The stop comes while the loop thread sits in the open menu, which must not keep
                // the loop alive.
                loop.rightClick();
                ASSERT_NE(loop.waitForMenu(), nullptr);
                signalServerStop();
                break;
        }
        EXPECT_TRUE(loop.endsWithin(5000));
        // The handler thread is let go only after the loop has ended, in the order the console
        // close needs.
        if (console.joinable()) {
            consoleWaitFinished();
            console.join();
        }
        EXPECT_TRUE(loop.result());
        EXPECT_EQ(consoleIconWindow(), nullptr);
        EXPECT_FALSE(IsWindow(loop.window()));
    }
    // Counted after the loop object is gone, so no later removal can slip past the check.
    EXPECT_EQ(callsFor(NIM_DELETE, 1), 1);
    EXPECT_EQ(callsFor(NIM_DELETE, 2), 1);
    EXPECT_TRUE(launches().empty());
    // Only the event this test created is closed. The console-end event is used by the whole
    // process.
    if (ending == Ending::WaitHandle) CloseHandle(wait);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsoleIconEnding,
    ::testing::Values(EndingCase{Ending::Close, "WindowClose"}, EndingCase{Ending::StopSignal, "StopSignal"},
                      EndingCase{Ending::WaitHandle, "WaitHandle"},
                      EndingCase{Ending::ConsoleCtrlC, "ConsoleCtrlC"},
                      EndingCase{Ending::ConsoleClose, "ConsoleClose"}, EndingCase{Ending::Exit, "ExitEntry"},
                      EndingCase{Ending::StopSignalWhileMenuOpen, "StopSignalWhileMenuOpen"}),
    [](const ::testing::TestParamInfo<EndingCase>& info) { return std::string(info.param.name); });

TEST_F(ConsoleIcon, WithoutTheIconNothingIsShownAndTheLoopStillEndsOnClose) {
    // No exit entry and no icon, but the window still exists. The update check and the right click
    // must reach the notification area with nothing, and the stop signal must still end the loop.
    IconLoop loop(false, nullptr, false);
    ASSERT_NE(loop.window(), nullptr);
    setUpdate(true);
    SendMessageA(loop.window(), WM_TIMER, kUpdateCheckTimer, 0);
    SendMessageA(loop.window(), kConsoleIconCallback, 0, WM_RBUTTONUP);
    EXPECT_EQ(loop.menuWindow(), nullptr);
    signalServerStop();
    EXPECT_TRUE(loop.endsWithin(5000));
    EXPECT_TRUE(iconCalls().empty());
}

}  // namespace
