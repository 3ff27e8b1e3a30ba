// The tray's windows with a real message box, for a screen read from outside Wine: the
// program brings a box up against a scripted service, says where it is on standard
// output, and takes commands on standard input from the Linux side that reads what the X
// server shows (boxes_on_screen.py).
//
//   tray_screen_probe create    the main window's box after a refused CREATE
//   tray_screen_probe logline   the message window's box of a double-clicked line
//
// Lines written: "BOX x y w h" (the box's window, screen pixels), "TEXT x y w h face ink"
// (its message text, with the colours of the box's face and of the text as 0xRRGGBB) and
// "DONE ..." at the end. Commands read: "hang" (the service stops answering), "answer"
// (it answers again), "drop" (its connections end), "close" (the box is closed).
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "support/win/FakeControlServer.h"
#include "support/win/GuiTestKit.h"
#include "tray/connform/win/ConnectionForm.h"
#include "tray/logwin/win/LogWindow.h"
#include "tray/mainwin/win/FakeTrayService.h"
#include "tray/mainwin/win/TrayconsoleForm.h"
#include "tray/setup/win/SetupForm.h"

using F = TTrayconsoleForm;
using D = TConnectionForm;

namespace {

void say(const std::string& line) {
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

std::string rectText(const RECT& r) {
    return std::to_string(r.left) + " " + std::to_string(r.top) + " " + std::to_string(r.right - r.left) + " " +
           std::to_string(r.bottom - r.top);
}

// Commands from standard input, on a thread of their own: the interface thread may be
// blocked in a request when one comes.
class Commands {
public:
    explicit Commands(FakeTrayService& service) : service_(service) {
        std::thread([this] { run(); }).detach();
    }
    std::atomic<bool> closing{false};

private:
    void run() {
        char line[128];
        while (std::fgets(line, sizeof line, stdin)) {
            std::string word(line);
            while (!word.empty() && (word.back() == '\n' || word.back() == '\r')) word.pop_back();
            if (word == "hang") service_.hang(true);
            else if (word == "answer") service_.hang(false);
            else if (word == "drop") service_.dropConnections();
            else if (word == "close") closing = true;
            say("ACK " + word);
        }
    }
    FakeTrayService& service_;
};

struct Probe {
    Commands* commands = nullptr;
    D* dialog = nullptr;   // cancelled when it opens again after the box
    DWORD seenAt = 0;
    bool reported = false;
};
Probe g_probe;

// Runs in the box's own loop: reports the box once it has been up a moment, closes it
// when told to, and cancels the connection dialog that opens again after it.
void CALLBACK watchBox(HWND, UINT, UINT_PTR, DWORD) {
    HWND box = guitest::shownMessageBox();
    if (!box) {
        if (g_probe.reported && g_probe.dialog && g_probe.dialog->inModalLoop())
            ::PostMessageA(g_probe.dialog->handle(), WM_COMMAND, D::CancelarBut, 0);
        return;
    }
    if (!g_probe.seenAt) g_probe.seenAt = ::GetTickCount();
    if (!g_probe.reported && ::GetTickCount() - g_probe.seenAt >= 300) {
        g_probe.reported = true;
        RECT r{}, t{};
        ::GetWindowRect(box, &r);
        ::GetWindowRect(::GetDlgItem(box, 0xFFFF), &t);
        char colours[32];
        std::snprintf(colours, sizeof colours, " %06x %06x", guitest::screenRgb(::GetSysColor(COLOR_BTNFACE)),
                      guitest::screenRgb(::GetSysColor(COLOR_WINDOWTEXT)));
        say("BOX " + rectText(r));
        say("TEXT " + rectText(t) + colours);
    }
    if (g_probe.commands->closing) ::PostMessageA(box, WM_COMMAND, IDOK, 0);
}

void type(D& dialog, int id, const char* text) {
    ::SendMessageA(dialog.control(id).handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
}

// The program's forms, made as the program makes them, against the scripted service
// (with the requests' default bound).
struct Program {
    D dialog;
    F form;
    TLogWindow messages;
    TSetupForm setup;

    Program(FakeTrayService& service, const LogReaderEnvironment& logEnv)
        : form(dialog, environmentFor(service)), messages(logEnv) {}

    static TrayEnvironment environmentFor(FakeTrayService& service) {
        TrayEnvironment env;
        env.controlAddress = service.address().c_str();
        env.restoreAddress = service.address().c_str();
        env.passwordRoot = HKEY_CURRENT_USER;
        env.passwordKey = "\\Software\\Corvane\\ScreenProbe\\none";
        env.changeToProgramDirectory = false;
        return env;
    }
    bool start() {
        if (!form.create("/show") || !dialog.create(form.handle()) || !messages.create(form.handle()) ||
            !setup.create())
            return false;
        form.setLogWindow(&messages);
        form.setSetupForm(&setup);
        return guitest::waitFor([&] { return form.startedUp(); }, 10000);
    }
};

LogReaderEnvironment quietLog() {
    LogReaderEnvironment env;
    env.controlAddress = "127.0.0.1:1";
    env.passwordRoot = HKEY_CURRENT_USER;
    env.passwordKey = "\\Software\\Corvane\\ScreenProbe\\none";
    return env;
}

// "Criar nova conexão" with the server left empty, the user and the password typed, OK:
// the service refuses, and the box shows its text over the main window.
int runCreate(FakeTrayService& service) {
    service.set("VPNSSL_CLIENT.1", {"localhost", "loopback", "RUNNING", 4, 0x01004d7f, true});
    service.refuseWrites("Servidor inválido (deve ser informado)");
    Program program(service, quietLog());
    if (!program.start()) return 2;
    guitest::pump(500);
    g_probe.dialog = &program.dialog;
    guitest::DuringModal during([&] {
        type(program.dialog, D::UsuarioEdit, "loopback");
        type(program.dialog, D::SenhaEdit, "senha");
        ::SendMessageA(program.dialog.control(D::OkBut).handle(), BM_CLICK, 0, 0);
    }, 300);
    const UINT_PTR watcher = ::SetTimer(nullptr, 0, 100, &watchBox);
    ::SendMessageA(program.form.control(F::CriarBut).handle(), BM_CLICK, 0, 0);
    ::KillTimer(nullptr, watcher);
    g_probe.dialog = nullptr;
    say(std::string("DONE create ") + (g_probe.reported ? "box" : "nobox"));
    return g_probe.reported ? 0 : 4;
}

// "..." then "Exibir mensagens", a warning line streamed and double-clicked: its box.
int runLogLine(FakeTrayService& service) {
    testsupport::FakeControlServer log(testsupport::loginThen([](const testsupport::FakeRequest& r) {
        return r.word == "STARTLOG" ? testsupport::okReply("") : testsupport::errReply("Comando desconhecido");
    }));
    LogReaderEnvironment logEnv = quietLog();
    logEnv.controlAddress = log.address().c_str();
    Program program(service, logEnv);
    if (!program.start()) return 2;
    ::SendMessageA(program.form.handle(), WM_COMMAND, F::Menu11, 0);
    if (!guitest::waitFor([&] { return program.messages.runningReaders() == 1; }, 10000)) return 3;
    // Lines go only to a stream whose STARTLOG was answered: send until one shows.
    const std::string line = "Mon Jan 05 10:20:30 2026 W Aviso: a conexao com o servidor caiu\r\n";
    for (int i = 0; i < 50 && program.messages.listBox().count() == 0; ++i) {
        log.sendToAll(line);
        guitest::pump(200);
    }
    if (program.messages.listBox().count() == 0) return 3;
    HWND list = program.messages.listBox().handle();
    ::SendMessageA(list, LB_SETCURSEL, 0, 0);
    const UINT_PTR watcher = ::SetTimer(nullptr, 0, 100, &watchBox);
    ::SendMessageA(program.messages.handle(), WM_COMMAND, MAKEWPARAM(TLogWindow::ListBox, LBN_DBLCLK),
                   reinterpret_cast<LPARAM>(list));
    ::KillTimer(nullptr, watcher);
    say(std::string("DONE logline ") + (g_probe.reported ? "box" : "nobox"));
    return g_probe.reported ? 0 : 4;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string scenario = argc > 1 ? argv[1] : "";
    mainConnection().clear();
    FakeTrayService service;
    Commands commands(service);
    g_probe.commands = &commands;
    int rc = 1;
    if (scenario == "create") rc = runCreate(service);
    else if (scenario == "logline") rc = runLogLine(service);
    else say("DONE unknown scenario");
    mainConnection().clear();
    return rc;
}
