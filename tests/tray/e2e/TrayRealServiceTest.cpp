// The main window and the connection dialog against the real service (tunnelsvc in a
// console run on port 9025), with the administrator the user base was seeded with.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstring>
#include <memory>
#include <string>

#include "core/records/SmallRecords.h"
#include "core/service/ServiceRecords.h"
#include "support/TestFiles.h"
#include "tray/control/win/ControlConnection.h"
#include "support/win/GuiTestKit.h"
#include "support/win/TestSockets.h"
#include "tray/connform/win/ConnectionForm.h"
#include "tray/logwin/win/LogWindow.h"
#include "tray/mainwin/ConnectionStatus.h"
#include "tray/mainwin/win/TrayconsoleForm.h"
#include "vpn/records/VpnRecords.h"

using guitest::BoxRecorder;
using guitest::DuringModal;
using F = TTrayconsoleForm;
using D = TConnectionForm;

namespace {

bool runAndWait(const std::string& exe, const std::string& args, DWORD ms, const char* env = nullptr,
                const char* dir = nullptr, PROCESS_INFORMATION* keep = nullptr) {
    std::string cmd = "\"" + exe + "\"" + (args.empty() ? "" : " " + args);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          const_cast<char*>(env), dir, &si, &pi))
        return false;
    if (keep) {
        *keep = pi;
        return true;
    }
    DWORD code = 1;
    const bool ended = ::WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0;
    if (ended) ::GetExitCodeProcess(pi.hProcess, &code);
    else ::TerminateProcess(pi.hProcess, 9);
    ::CloseHandle(pi.hThread);
    ::CloseHandle(pi.hProcess);
    return ended && code == 0;
}

class RealService : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        WSADATA data;
        ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &data));
        ASSERT_TRUE(runAndWait(testsupport::windowsPath(CV_SEED_USERBASE_EXE), "", 60000));
        char tmp[MAX_PATH];
        ::GetTempPathA(MAX_PATH, tmp);
        // A folder of this run's own: the login check below reads its AUTH.LOG, which an
        // earlier run's folder of the same name (Wine hands out process ids again) would hold.
        folder_ = std::string(tmp) + "tray-real-" + std::to_string(::GetCurrentProcessId()) + "-" +
                  std::to_string(::GetTickCount());
        ::CreateDirectoryA(folder_.c_str(), nullptr);
        ::SetEnvironmentVariableA("CVDATADIR", folder_.c_str());
        // The port is the product's fixed one, and every test here talks to whatever answers
        // on it: the service of a test before this one may still be ending; one that stays
        // would be driven (and have its connections created and deleted) in place of ours.
        ASSERT_TRUE(testsupport::waitUntilLoopbackPortIsFree(9025, 120000))
            << "port 9025 is busy before the service starts: another service answers there";
        ASSERT_TRUE(runAndWait(testsupport::windowsPath(CV_TUNNELSVC_EXE), "", 0, nullptr, folder_.c_str(),
                               &service_));
        const DWORD start = ::GetTickCount();
        while (!testsupport::loopbackPortTaken(9025) && ::GetTickCount() - start < 90000) ::Sleep(300);
        ASSERT_TRUE(testsupport::loopbackPortTaken(9025)) << "the service does not answer on 9025";
        // Listening comes first; the administrator can log in once the start-up is through.
        ControlConnection probe;
        bool in = false;
        while (!(in = openControlConnection(probe, "localhost", "administrador", "segredo")) &&
               ::GetTickCount() - start < 90000) {
            DWORD code = 0;
            ASSERT_TRUE(::GetExitCodeProcess(service_.hProcess, &code) && code == STILL_ACTIVE)
                << "tunnelsvc ended with " << code;
            ::Sleep(500);
        }
        ASSERT_TRUE(in) << probe.lastError.c_str();
        probe.clear();
        // The login that succeeded was written by the service this run started, in its data
        // folder; a service of another run took port 9025 in between otherwise.
        const std::string auth = testsupport::readFile(folder_ + "\\logs\\AUTH.LOG");
        ASSERT_NE(std::string::npos, auth.find("user=administrador, LOGIN OK"))
            << "port 9025 is answered by a service this run did not start";
    }
    static void TearDownTestSuite() {
        if (service_.hProcess) {
            ::TerminateProcess(service_.hProcess, 0);
            ::WaitForSingleObject(service_.hProcess, 10000);
            ::CloseHandle(service_.hThread);
            ::CloseHandle(service_.hProcess);
            // The port goes with the process; the next test's service needs it.
            EXPECT_TRUE(testsupport::waitUntilLoopbackPortIsFree(9025, 20000));
        }
        ::WSACleanup();
    }
    void SetUp() override {
        mainConnection().clear();
        ASSERT_TRUE(dialog.create());
        ::SetCurrentDirectoryA(folder_.c_str());   // no version file here
    }
    void TearDown() override { mainConnection().clear(); }

    std::unique_ptr<F> started(const char* argument = "/show") {
        TrayEnvironment env;   // "localhost:9025", the administrator's stored password
        env.changeToProgramDirectory = false;
        auto form = std::make_unique<F>(dialog, env);
        EXPECT_TRUE(form->create(argument));
        EXPECT_TRUE(guitest::waitFor([&] { return form->startedUp(); }, 20000));
        return form;
    }
    std::string shown(F& form, int row, int column) { return form.listView().shownText(row, column).c_str(); }
    void click(HWND h) { ::SendMessageA(h, BM_CLICK, 0, 0); }
    void type(int id, const char* text) {
        ::SendMessageA(dialog.control(id).handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
    }

    static std::string folder_;
    static PROCESS_INFORMATION service_;
    TConnectionForm dialog;
    BoxRecorder boxes;
};

std::string RealService::folder_;
PROCESS_INFORMATION RealService::service_{};

TEST_F(RealService, ListsCreatesChangesConnectsAndDeletes) {
    auto form = started();
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    // Connections an earlier run left behind go first.
    for (int left = form->listView().count(); left > 0; --left) {
        form->listView().select(0);
        ::SendMessageA(form->handle(), WM_COMMAND, F::Excluirconexo1, 0);
    }
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    ASSERT_EQ(0, form->listView().count());
    form->Timer1Timer();
    EXPECT_STREQ("DEVEL\r\nDesconectado", form->trayIcon1().tip().c_str());

    // Create: nothing listens at the server's port, so the connection cannot come up.
    {
        DuringModal during([&] {
            type(D::ServidorEdit, "127.0.0.1");
            type(D::UsuarioEdit, "ana");
            type(D::SenhaEdit, "pw-ana");
            type(D::PortaEdit, "9");
            click(dialog.control(D::OkBut).handle());
        });
        click(form->control(F::CriarBut).handle());
    }
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].caption << ": " << boxes.boxes[0].text;
    ASSERT_EQ(1, form->listView().count());
    EXPECT_EQ("ana", shown(*form, 0, 1));
    const std::string instance = form->listView().row(0).subItems[F::kInstanceItem].c_str();
    EXPECT_EQ(0u, instance.find("VPNSSL_CLIENT"));

    // Change the login through the dialog.
    form->listView().select(0);
    {
        std::string caption;
        DuringModal during([&] {
            caption = dialog.caption().c_str();
            type(D::UsuarioEdit, "ana.maria");
            click(dialog.control(D::OkBut).handle());
        });
        click(form->control(F::SkinButton2).handle());
        EXPECT_EQ("Dados de '127.0.0.1'", caption);
    }
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    ASSERT_EQ(1, form->listView().count());
    EXPECT_EQ("ana.maria", shown(*form, 0, 1));

    // Connect and disconnect: the button follows the instance's state.
    form->listView().select(0);
    const bool wasRunning = (form->listView().row(0).data & kRowRunning) != 0;
    click(form->control(F::ConectarBut).handle());
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    form->listView().select(0);
    EXPECT_EQ(!wasRunning, (form->listView().row(0).data & kRowRunning) != 0);
    EXPECT_STREQ(wasRunning ? "Conectar" : "Desconectar", form->control(F::ConectarBut).text().c_str());
    click(form->control(F::ConectarBut).handle());
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    form->listView().select(0);
    EXPECT_EQ(wasRunning, (form->listView().row(0).data & kRowRunning) != 0);
    if (!(form->listView().row(0).data & kRowRunning)) {
        click(form->control(F::ConectarBut).handle());   // running for the picture
        form->listView().select(0);
    }
    form->Timer1Timer();
    const std::string status = shown(*form, 0, 2);
    EXPECT_FALSE(status.empty());
    EXPECT_NE("Conectado", status);
    EXPECT_TRUE(guitest::saveWindowPicture(form->handle(), guitest::pictureFolder(CV_BINARY_DIR) +
                                                                "\\main_window_real_service.bmp"));

    // Delete.
    form->listView().select(0);
    ::SendMessageA(form->handle(), WM_COMMAND, F::Excluirconexo1, 0);
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_EQ(0, form->listView().count());
}

// Records the client could not use are refused with the service's text in the tray's
// box; a connection whose password is not stored connects through LOGIN with the typed
// password, which the stored record never holds.
TEST_F(RealService, RefusesUnusableConnectionsAndConnectsWithATypedPassword) {
    auto form = started();
    for (int left = form->listView().count(); left > 0; --left) {
        form->listView().select(0);
        ::SendMessageA(form->handle(), WM_COMMAND, F::Excluirconexo1, 0);
    }
    ASSERT_EQ(0, form->listView().count());
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;

    struct Bad {
        const char* server;
        const char* port;
        const char* text;
    };
    const Bad bad[] = {
        {"127.0.0.1", "70000", "Porta inválida (deve ser entre 1 e 65535)\r\n"},
        {"127.0.0.1", "0", "Porta inválida (deve ser entre 1 e 65535)\r\n"},
        {"", "444", "Servidor inválido (deve ser informado)\r\n"},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.port);
        boxes.boxes.clear();
        // After the box the dialog opens again with what was typed: read it and cancel.
        std::string portAgain, passwordAgain;
        std::unique_ptr<DuringModal> again;
        boxes.whileOpen = [&] {
            again = std::make_unique<DuringModal>([&] {
                portAgain = dialog.control(D::PortaEdit).text().c_str();
                passwordAgain = dialog.control(D::SenhaEdit).text().c_str();
                click(dialog.control(D::CancelarBut).handle());
            });
        };
        {
            DuringModal during([&] {
                type(D::ServidorEdit, b.server);
                type(D::UsuarioEdit, "ana");
                type(D::SenhaEdit, "pw");
                type(D::PortaEdit, b.port);
                click(dialog.control(D::OkBut).handle());
            });
            click(form->control(F::CriarBut).handle());
        }
        boxes.whileOpen = nullptr;
        ASSERT_EQ(1u, boxes.boxes.size());
        EXPECT_EQ("Erro criando conexão", boxes.boxes[0].caption);
        EXPECT_EQ(b.text, boxes.boxes[0].text);
        EXPECT_EQ(b.port, portAgain);
        EXPECT_EQ("pw", passwordAgain);
        EXPECT_EQ(0, form->listView().count());
    }

    // No saved password and no start with the computer.
    boxes.boxes.clear();
    {
        DuringModal during([&] {
            type(D::ServidorEdit, "127.0.0.1");
            type(D::UsuarioEdit, "bia");
            type(D::PortaEdit, "9");
            click(dialog.control(D::ConectarCheck).handle());
            click(dialog.control(D::LembrarSenhaCheck).handle());
            click(dialog.control(D::OkBut).handle());
        });
        click(form->control(F::CriarBut).handle());
    }
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    ASSERT_EQ(1, form->listView().count());
    EXPECT_EQ(0u, form->listView().row(0).data);   // stopped, password not saved
    const std::string instance = form->listView().row(0).subItems[F::kInstanceItem].c_str();

    form->listView().select(0);
    std::string caption;
    {
        DuringModal during([&] {
            caption = dialog.caption().c_str();
            type(D::SenhaEdit, "digitada");
            click(dialog.control(D::OkBut).handle());
        });
        click(form->control(F::ConectarBut).handle());
    }
    EXPECT_EQ("Dados de '127.0.0.1'", caption);
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;   // LOGIN was answered

    ControlConnection c;
    ASSERT_TRUE(openControlConnection(c, "localhost", "administrador", "segredo")) << c.lastError.c_str();
    VpnSslClientParams stored;
    ASSERT_TRUE(controlRequest(c, ("@" + instance + ":GET_CONFIG").c_str(), nullptr, &stored))
        << c.lastError.c_str();
    EXPECT_STREQ("dudovi", stored.password.c_str());
    EXPECT_FALSE(stored.savePass);
    EXPECT_STREQ("bia", stored.userName.c_str());
    // The same LOGIN through the client: answered with the instance's information.
    LoginParams login;
    login.login = "bia";
    login.password = "digitada";
    ServiceInfo info;
    EXPECT_TRUE(controlRequest(c, ("@" + instance + ":LOGIN").c_str(), &login, &info)) << c.lastError.c_str();
    EXPECT_EQ(instance, info.instance.c_str());
    c.clear();

    form->listView().select(0);
    ::SendMessageA(form->handle(), WM_COMMAND, F::Excluirconexo1, 0);
    ASSERT_TRUE(boxes.boxes.empty()) << boxes.boxes[0].text;
    EXPECT_EQ(0, form->listView().count());
}

TEST_F(RealService, ClientRequestsAndLogStreamHandOver) {
    ControlConnection c;
    ASSERT_TRUE(openControlConnection(c, "localhost", "administrador", "segredo")) << c.lastError.c_str();
    EXPECT_FALSE(c.token.isEmpty());
    // An error reply: the service's text with its line end; the connection stays.
    EXPECT_FALSE(controlRequest(c, "NOSUCH:WORD", nullptr, nullptr));
    const std::string error = c.lastError.c_str();
    ASSERT_GE(error.size(), 2u);
    EXPECT_EQ("\r\n", error.substr(error.size() - 2));
    EXPECT_TRUE(c.connected());
    ServiceList list;
    ASSERT_TRUE(controlRequest(c, "SERVICES:LIST_RUNNING", nullptr, &list)) << c.lastError.c_str();
    bool manager = false;
    std::string names;
    for (int i = 0; i < list.services.count(); ++i) {
        manager = manager || list.services[i]->service == "MANAGER";
        names += std::string(list.services[i]->instance.c_str()) + "/" + list.services[i]->service.c_str() + " ";
    }
    EXPECT_FALSE(manager) << names;   // MANAGER runs but is never listed
    // The log stream: an empty success, then the socket with what it has buffered.
    StringParam untouched("preset");
    ASSERT_TRUE(controlRequest(c, "STARTLOG", nullptr, &untouched)) << c.lastError.c_str();
    EXPECT_STREQ("preset", untouched.value.c_str());
    std::unique_ptr<AbSocket> stream = takeSocket(c);
    ASSERT_TRUE(stream);
    stream->setFlags(AbSocket::kTimeoutOn | 1);   // a minute at most
    ControlConnection writer;   // its login writes a line
    ASSERT_TRUE(openControlConnection(writer, "localhost:9025", "administrador", "segredo"));
    char line[512] = {0};
    ASSERT_GT(stream->readLine(line, sizeof line), 26) << "no log line";
    EXPECT_NE(nullptr, std::strchr("IWEDA", line[25])) << line;
    stream->close(false);
    c.lastError = "kept";
    EXPECT_FALSE(controlRequest(c, "SERVICES:LIST_RUNNING", nullptr, nullptr));
    EXPECT_STREQ("kept", c.lastError.c_str());
}

// A connection the real service refuses, with the message window streaming the service's
// log: the real error box is drawn on the screen (read back from the screen), and the
// dialog that opens again afterwards is cancelled.
TEST_F(RealService, RefusalBoxIsDrawnOnTheScreen) {
    auto form = started();
    TLogWindow messages;
    ASSERT_TRUE(messages.create(form->handle()));
    form->setLogWindow(&messages);
    ::SendMessageA(form->handle(), WM_COMMAND, F::Menu11, 0);
    ASSERT_TRUE(guitest::waitFor([&] { return messages.listBox().count() > 0; }, 10000));
    ui::setMessageBoxHook(nullptr);   // the real box
    bool drawn = false;
    std::string why;
    std::unique_ptr<DuringModal> cancel;
    {
        guitest::BoxCloser closer([&](HWND box) {
            const DWORD start = ::GetTickCount();
            while (!(drawn = guitest::messageBoxTextDrawn(box, &why)) && ::GetTickCount() - start < 5000)
                guitest::pump(50);
            (void)guitest::saveWindowPicture(box, guitest::pictureFolder(CV_BINARY_DIR) + "\\refusal_box_real_service.bmp");
            cancel = std::make_unique<DuringModal>([&] { click(dialog.control(D::CancelarBut).handle()); }, 1000);
        });
        DuringModal during([&] {
            type(D::ServidorEdit, "127.0.0.1");
            type(D::UsuarioEdit, "ana");
            type(D::SenhaEdit, "pw");
            type(D::PortaEdit, "70000");
            click(dialog.control(D::OkBut).handle());
        });
        click(form->control(F::CriarBut).handle());
        EXPECT_EQ(1, closer.closed);
    }
    EXPECT_TRUE(drawn) << why;
}

// "Exibir mensagens" opens the message window, whose reader logs in with the stored
// password and streams the service's lines: another client's refused command shows as
// its warning line.
TEST_F(RealService, MessageWindowShowsTheServiceLogAfterStartlog) {
    auto form = started();
    TLogWindow messages;   // "localhost", the administrator's stored password
    ASSERT_TRUE(messages.create(form->handle()));
    form->setLogWindow(&messages);
    ::SendMessageA(form->handle(), WM_COMMAND, F::Menu11, 0);
    ASSERT_TRUE(messages.isVisible());
    auto shownRefusal = [&] {
        for (int i = 0; i < messages.listBox().count(); ++i)
            if (std::strstr(messages.listBox().text(i).c_str(), "JANELA:MENSAGENS falhou")) return true;
        return false;
    };
    // The reader's STARTLOG may come after a first command: ask until a line shows.
    ControlConnection writer;
    ASSERT_TRUE(openControlConnection(writer, "localhost", "administrador", "segredo")) << writer.lastError.c_str();
    bool shown = false;
    for (int attempt = 0; attempt < 20 && !shown; ++attempt) {
        EXPECT_FALSE(controlRequest(writer, "JANELA:MENSAGENS", nullptr, nullptr));
        shown = guitest::waitFor(shownRefusal, 1500);
    }
    writer.clear();
    std::string all;
    for (int i = 0; i < messages.listBox().count(); ++i) all += std::string(messages.listBox().text(i).c_str()) + "\n";
    ASSERT_TRUE(shown) << all;
    EXPECT_EQ(1, messages.runningReaders());
    EXPECT_TRUE(guitest::saveWindowPicture(messages.handle(), guitest::pictureFolder(CV_BINARY_DIR) +
                                                                  "\\message_window_real_service.bmp"));
    // The main window going to the notification area leaves it shown.
    form->trayIcon1().minimize();
    EXPECT_TRUE(messages.isVisible());
    messages.close();
    EXPECT_FALSE(messages.isVisible());
}

TEST_F(RealService, RefusedLoginShowsTheNotActiveBox) {
    TrayEnvironment env;
    env.changeToProgramDirectory = false;
    env.passwordKey = "\\Software\\Corvane\\Corvane VPN\\USERDB\\USERS\\ninguem";   // no password there
    F form(dialog, env);
    ASSERT_TRUE(form.create(""));
    ASSERT_TRUE(guitest::waitFor([&] { return form.startedUp(); }, 20000));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("O serviço da Corvane VPN não está ativado neste computador", boxes.boxes[0].text);
    EXPECT_FALSE(form.timer1().enabled());
}

}  // namespace
