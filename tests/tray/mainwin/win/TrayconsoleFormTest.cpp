// The main window with its real controls against a scripted service (under Xvfb).
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/records/StringSerializer.h"
#include "core/registry/Scrambler.h"
#include "core/registry/win/TestRegistryRoot.h"
#include "support/win/GuiTestKit.h"
#include "tray/connform/win/ConnectionForm.h"
#include "tray/logwin/win/LogWindow.h"
#include "support/win/FakeControlServer.h"
#include "tray/mainwin/win/TrayconsoleForm.h"
#include "tray/mainwin/win/FakeTrayService.h"

using guitest::BoxRecorder;
using guitest::DuringModal;
using F = TTrayconsoleForm;

namespace {

const uint32_t kIp = 0x0200080a;   // 10.8.0.2

// A folder of its own as the start directory, with or without a version file.
struct StartFolder {
    std::string path;
    char previous[MAX_PATH] = {0};
    explicit StartFolder(const char* versionLine) {
        ::GetCurrentDirectoryA(MAX_PATH, previous);
        char tmp[MAX_PATH];
        ::GetTempPathA(MAX_PATH, tmp);
        static int serial = 0;
        path = std::string(tmp) + "trayform-" + std::to_string(::GetCurrentProcessId()) + "-" +
               std::to_string(serial++);
        ::CreateDirectoryA(path.c_str(), nullptr);
        if (versionLine) {
            std::FILE* f = std::fopen((path + "\\prod_version.cfg").c_str(), "w");
            std::fputs(versionLine, f);
            std::fclose(f);
        }
        ::SetCurrentDirectoryA(path.c_str());
    }
    ~StartFolder() {
        ::SetCurrentDirectoryA(previous);
        ::DeleteFileA((path + "\\prod_version.cfg").c_str());
        ::RemoveDirectoryA(path.c_str());
    }
};

class MainWindow : public ::testing::Test {
protected:
    void SetUp() override {
        mainConnection().clear();
        ASSERT_TRUE(dialog.create());
    }
    void TearDown() override { mainConnection().clear(); }

    TrayEnvironment environment() {
        TrayEnvironment env;
        env.controlAddress = service.address().c_str();
        env.restoreAddress = service.address().c_str();
        env.passwordRoot = HKEY_CURRENT_USER;
        env.passwordKey = registry.abs("USERS\\administrador").c_str();
        env.changeToProgramDirectory = false;
        return env;
    }
    // Creates the window and runs its start-up from the message loop.
    std::unique_ptr<F> started(const char* argument = "") {
        auto form = std::make_unique<F>(dialog, environment());
        EXPECT_TRUE(form->create(argument));
        EXPECT_TRUE(guitest::waitFor([&] { return form->startedUp(); }, 5000));
        return form;
    }
    int rowOf(F& form, const char* instance) {
        for (int i = 0; i < form.listView().count(); ++i)
            if (form.listView().row(i).subItems[F::kInstanceItem] == instance) return i;
        return -1;
    }
    std::string shown(F& form, int row, int column) { return form.listView().shownText(row, column).c_str(); }
    size_t count(const std::string& word) {
        auto w = service.words();
        return static_cast<size_t>(std::count(w.begin(), w.end(), word));
    }
    void click(F& form, int id) { ::SendMessageA(form.control(id).handle(), BM_CLICK, 0, 0); }

    TestRegistryRoot registry;
    FakeTrayService service;
    TConnectionForm dialog;
    BoxRecorder boxes;
};

TEST_F(MainWindow, ListsOnlyVpnConnectionsWithTheirStates) {
    service.set("VPNSSL_CLIENT.1", {"vpn1.exemplo", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2.exemplo", "bia", "STOPPED", 0, 0, false});
    auto form = started();
    ASSERT_EQ(2, form->listView().count());
    EXPECT_EQ("vpn1.exemplo", shown(*form, 0, 0));
    EXPECT_EQ("ana", shown(*form, 0, 1));
    EXPECT_EQ("Conectado", shown(*form, 0, 2));
    EXPECT_EQ("10.8.0.2", shown(*form, 0, 3));
    EXPECT_EQ("Desconectado", shown(*form, 1, 2));
    EXPECT_STREQ("VPNSSL_CLIENT.2", form->listView().row(1).subItems[F::kInstanceItem].c_str());
    EXPECT_EQ(3u, form->listView().row(0).data);
    EXPECT_EQ(0u, form->listView().row(1).data);
    EXPECT_EQ(0u, count("@SNMP:GET_CONFIG"));
    EXPECT_FALSE(form->isVisible());   // starts in the notification area
    EXPECT_STREQ("Corvane - Cliente de VPN", form->caption().c_str());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindow, ShowsTheWholeStatusTable) {
    for (int state = 0; state <= 11; ++state)
        service.set("VPNSSL_CLIENT." + std::to_string(10 + state), {"s" + std::to_string(state), "u", "RUNNING", state, kIp, true});
    service.set("VPNSSL_CLIENT.30", {"parado", "u", "STOPPED", 4, kIp, true});
    service.set("VPNSSL_CLIENT.31", {"falhou", "u", "ERROR", 4, kIp, true});
    auto form = started("/show");
    const char* expected[][2] = {
        {"Aguardando", ""}, {"Contactando servidor", ""}, {"Verificando certificado", ""},
        {"Autenticando", ""}, {"Conectado", "10.8.0.2"}, {"Servidor indisponível", ""},
        {"Certificado inválido", ""}, {"Erro de comunicação", ""}, {"Acesso negado", ""},
        {"Testando a conexão..", "10.8.0.2"}, {"Conectividade limitada", "10.8.0.2"}, {"", ""},
    };
    for (int state = 0; state <= 11; ++state) {
        int row = rowOf(*form, ("VPNSSL_CLIENT." + std::to_string(10 + state)).c_str());
        ASSERT_GE(row, 0);
        EXPECT_EQ(expected[state][0], shown(*form, row, 2)) << state;
        EXPECT_EQ(expected[state][1], shown(*form, row, 3)) << state;
    }
    EXPECT_EQ("Desconectado", shown(*form, rowOf(*form, "VPNSSL_CLIENT.30"), 2));
    EXPECT_EQ("Erro", shown(*form, rowOf(*form, "VPNSSL_CLIENT.31"), 2));
    EXPECT_TRUE(guitest::saveWindowPicture(form->handle(), guitest::pictureFolder(CV_BINARY_DIR) +
                                                                "\\main_window.bmp"));
}

TEST_F(MainWindow, TipWithoutVersionFileReadsDevelDisconnected) {
    StartFolder folder(nullptr);
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    auto form = started();
    EXPECT_STREQ("DEVEL", form->title().c_str());
    form->Timer1Timer();
    EXPECT_STREQ("DEVEL\r\nDesconectado", form->trayIcon1().tip().c_str());
}

TEST_F(MainWindow, TipWithVersionFileNamesProductVersionAndConnection) {
    StartFolder folder("5.2.1 build 77\r\n");
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "RUNNING", 4, kIp, true});
    auto form = started();
    EXPECT_STREQ("Corvane VPN 5.2.1", form->title().c_str());
    form->Timer1Timer();
    EXPECT_STREQ("Corvane VPN 5.2.1\r\nConectado IP=10.8.0.2", form->trayIcon1().tip().c_str());
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    form->Timer1Timer();
    EXPECT_STREQ("Corvane VPN 5.2.1\r\nDesconectado", form->trayIcon1().tip().c_str());
    EXPECT_EQ("Desconectado", shown(*form, 1, 2));
}

TEST_F(MainWindow, ShowArgumentInCapitalsShowsTheWindow) {
    auto form = started("/SHOW");
    EXPECT_TRUE(form->isVisible());
}

TEST_F(MainWindow, ConnectButtonStopsStartsOrAsksForTheLogin) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    service.set("VPNSSL_CLIENT.3", {"vpn3", "cris", "STOPPED", 0, 0, false});
    auto form = started("/show");
    EXPECT_FALSE(form->control(F::ConectarBut).enabled());

    form->listView().select(rowOf(*form, "VPNSSL_CLIENT.1"));
    EXPECT_STREQ("Desconectar", form->control(F::ConectarBut).text().c_str());
    click(*form, F::ConectarBut);
    EXPECT_EQ(1u, count("@VPNSSL_CLIENT.1:STOP"));
    EXPECT_EQ("STOPPED", service.get("VPNSSL_CLIENT.1").status);
    // The list was rebuilt with the selection kept.
    EXPECT_STREQ("Conectar", form->control(F::ConectarBut).text().c_str());

    form->listView().select(rowOf(*form, "VPNSSL_CLIENT.2"));
    click(*form, F::ConectarBut);
    EXPECT_EQ(1u, count("@VPNSSL_CLIENT.2:START"));

    form->listView().select(rowOf(*form, "VPNSSL_CLIENT.3"));
    std::string server, user;
    DuringModal during([&] {
        server = dialog.control(TConnectionForm::ServidorEdit).text().c_str();
        user = dialog.control(TConnectionForm::UsuarioEdit).text().c_str();
        ::SendMessageA(dialog.control(TConnectionForm::SenhaEdit).handle(), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>("pw3"));
        ::SendMessageA(dialog.control(TConnectionForm::OkBut).handle(), BM_CLICK, 0, 0);
    });
    click(*form, F::ConectarBut);
    EXPECT_EQ("vpn3", server);
    EXPECT_EQ("cris", user);
    ASSERT_EQ(1u, count("@VPNSSL_CLIENT.3:LOGIN"));
    for (const auto& r : service.requests()) {
        if (r.word == "@VPNSSL_CLIENT.3:LOGIN") {
            EXPECT_NE(std::string::npos, r.body.find("<string name=\"PASSWORD\">pw3</string>")) << r.body;
        }
    }
    EXPECT_EQ(0u, count("@VPNSSL_CLIENT.3:START"));
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindow, RefusedRequestShowsTheServiceText) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    auto form = started("/show");
    form->listView().select(0);
    service.remove("VPNSSL_CLIENT.1");
    click(*form, F::ConectarBut);
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Servico nao encontrado\r\n", boxes.boxes[0].text);
    EXPECT_EQ("Erro", boxes.boxes[0].caption);
    EXPECT_EQ(0, form->listView().count());
}

TEST_F(MainWindow, CreateSendsTheNewConnectionAndAcceptsAnyReplyRecord) {
    auto form = started("/show");
    std::string caption;
    DuringModal during([&] {
        caption = dialog.caption().c_str();
        ::SendMessageA(dialog.control(TConnectionForm::ServidorEdit).handle(), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>("nova.exemplo"));
        ::SendMessageA(dialog.control(TConnectionForm::UsuarioEdit).handle(), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>("dani"));
        ::SendMessageA(dialog.control(TConnectionForm::OkBut).handle(), BM_CLICK, 0, 0);
    });
    click(*form, F::CriarBut);
    EXPECT_EQ("Dados de 'nova conexão'", caption);
    ASSERT_EQ(1u, count("SERVICES:VPNSSL_CLIENT:CREATE"));
    std::string body;
    for (const auto& r : service.requests())
        if (r.word == "SERVICES:VPNSSL_CLIENT:CREATE") body = r.body;
    for (const char* part : {"<VPNSSL_CLIENT>", "<string name=\"SERVICE\">VPNSSL_CLIENT</string>",
                             "<integer name=\"AUTO_START\">1</integer>",
                             "<string name=\"LOGFILE\">LOGS/VPNSSL_CLIENT.LOG</string>",
                             "<integer name=\"LOGSIZE\">10000000</integer>", "<integer name=\"PORT\">444</integer>",
                             "<boolean name=\"SAVE_PASS\">true</boolean>",
                             "<string name=\"SERVER\">nova.exemplo</string>"})
        EXPECT_NE(std::string::npos, body.find(part)) << part << "\n" << body;
    // The reply carried a record of another tag: still a success.
    EXPECT_TRUE(boxes.boxes.empty());
    ASSERT_EQ(1, form->listView().count());
    EXPECT_EQ("nova.exemplo", shown(*form, 0, 0));
}

// A connection the service refuses (a port it does not take): the box shows the service's
// text and the dialog opens again with everything typed, the typed password included; the
// main window stays. Both for a new connection and for a change.
TEST_F(MainWindow, RefusedCreateOrChangeOpensTheDialogAgainWithWhatWasTyped) {
    service.set("VPNSSL_CLIENT.1", {"vpn1.exemplo", "ana", "STOPPED", 0, 0, true});
    struct Case {
        int button;
        const char* boxCaption;
        const char* word;
    };
    const Case cases[] = {
        {F::CriarBut, "Erro criando conexão", "SERVICES:VPNSSL_CLIENT:CREATE"},
        {F::SkinButton2, "Erro alterando conexão", "@VPNSSL_CLIENT.1:SET_CONFIG"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.word);
        auto form = started("/show");
        form->listView().select(rowOf(*form, "VPNSSL_CLIENT.1"));
        service.refuseWrites("Porta inválida");
        boxes.boxes.clear();
        auto set = [this](int id, const char* text) {
            ::SendMessageA(dialog.control(id).handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
        };
        std::map<int, std::string> again;
        std::unique_ptr<DuringModal> second;
        // The box is answered at once; the dialog that follows is read and cancelled.
        boxes.whileOpen = [&] {
            second = std::make_unique<DuringModal>([&] {
                for (int id : {TConnectionForm::ServidorEdit, TConnectionForm::UsuarioEdit, TConnectionForm::SenhaEdit,
                               TConnectionForm::PortaEdit})
                    again[id] = dialog.control(id).text().c_str();
                again[TConnectionForm::LembrarSenhaCheck] = dialog.control(TConnectionForm::LembrarSenhaCheck).checked() ? "1" : "0";
                ::SendMessageA(dialog.control(TConnectionForm::CancelarBut).handle(), BM_CLICK, 0, 0);
            });
        };
        DuringModal during([&] {
            set(TConnectionForm::ServidorEdit, "nova.exemplo");
            set(TConnectionForm::UsuarioEdit, "dani");
            set(TConnectionForm::SenhaEdit, "digitada");
            set(TConnectionForm::PortaEdit, "5");
            ::SendMessageA(dialog.control(TConnectionForm::OkBut).handle(), BM_CLICK, 0, 0);
        });
        click(*form, c.button);
        ASSERT_EQ(1u, boxes.boxes.size());
        EXPECT_EQ("Porta inválida\r\n", boxes.boxes[0].text);
        EXPECT_EQ(c.boxCaption, boxes.boxes[0].caption);
        EXPECT_EQ(1u, count(c.word));   // cancelled the second time: nothing more sent
        EXPECT_EQ("nova.exemplo", again[TConnectionForm::ServidorEdit]);
        EXPECT_EQ("dani", again[TConnectionForm::UsuarioEdit]);
        EXPECT_EQ("digitada", again[TConnectionForm::SenhaEdit]);
        EXPECT_EQ("5", again[TConnectionForm::PortaEdit]);
        EXPECT_EQ("1", again[TConnectionForm::LembrarSenhaCheck]);
        EXPECT_TRUE(form->isVisible());
        boxes.whileOpen = nullptr;
        service.refuseWrites("");
        mainConnection().clear();
    }
}

// An error box of the main window, while the window's timer keeps refreshing the list
// and the message window streams lines, is drawn on the screen: its text is read back
// from the screen itself.
TEST_F(MainWindow, ErrorBoxIsDrawnOnTheScreenWhileTheWindowRuns) {
    service.set("VPNSSL_CLIENT.1", {"vpn1.exemplo", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2.exemplo", "bia", "STOPPED", 0, 0, true});
    auto form = started("/show");
    ASSERT_EQ(2, form->listView().count());
    testsupport::FakeControlServer logs([](const testsupport::FakeRequest& r) -> testsupport::FakeReply {
        if (r.word == "LOGIN")
            return testsupport::okReply("<STRING_PARAM>\r\n <string name=\"VALUE\">t</string>\r\n</STRING_PARAM>\r\n");
        return testsupport::okReply("");
    });
    LogReaderEnvironment logEnv;
    logEnv.controlAddress = RcString(logs.address().c_str());
    logEnv.passwordRoot = HKEY_CURRENT_USER;
    logEnv.passwordKey = registry.abs("USERS\\administrador").c_str();
    TLogWindow logWindow(logEnv);
    ASSERT_TRUE(logWindow.create(form->handle()));
    form->setLogWindow(&logWindow);
    logWindow.show();
    // Lines keep arriving, as from a service that logs every request.
    struct Feeder {
        std::atomic<bool> on{true};
        std::thread thread;
        ~Feeder() {
            on = false;
            if (thread.joinable()) thread.join();
        }
    } feeder;
    feeder.thread = std::thread([&] {
        for (int i = 0; feeder.on; ++i) {
            logs.sendToAll("Mon Jan 05 10:20:30 2026 I linha " + std::to_string(i) + "\r\n");
            ::Sleep(100);
        }
    });
    ASSERT_TRUE(guitest::waitFor([&] { return logWindow.listBox().count() > 2; }, 10000));
    form->listView().select(rowOf(*form, "VPNSSL_CLIENT.1"));
    service.refuseConfigOf("VPNSSL_CLIENT.1");
    ui::setMessageBoxHook(nullptr);   // the real box
    bool drawn = false;
    std::string why;
    {
        guitest::BoxCloser closer([&](HWND box) {
            // Given time to paint: a box that is drawn at all is drawn well within this.
            const DWORD start = ::GetTickCount();
            while (!(drawn = guitest::messageBoxTextDrawn(box, &why)) && ::GetTickCount() - start < 3000)
                guitest::pump(50);
            (void)guitest::saveWindowPicture(box, guitest::pictureFolder(CV_BINARY_DIR) + "\\main_window_error_box.bmp");
        });
        form->ListViewDblClick();
        EXPECT_GE(closer.closed, 1);
    }
    EXPECT_TRUE(drawn) << why;

    // The message window's box of a line it shows, while lines keep arriving.
    form->show();
    logWindow.show();
    ASSERT_TRUE(guitest::waitFor([&] { return logWindow.listBox().count() > 2; }, 10000));
    drawn = false;
    {
        guitest::BoxCloser closer([&](HWND box) {
            const DWORD start = ::GetTickCount();
            while (!(drawn = guitest::messageBoxTextDrawn(box, &why)) && ::GetTickCount() - start < 3000)
                guitest::pump(50);
            (void)guitest::saveWindowPicture(box, guitest::pictureFolder(CV_BINARY_DIR) + "\\message_window_line_box.bmp");
        });
        ::SendMessageA(logWindow.listBox().handle(), LB_SETCURSEL, 0, 0);
        logWindow.ListBoxDblClick();
        EXPECT_GE(closer.closed, 1);
    }
    EXPECT_TRUE(drawn) << why;
}

TEST_F(MainWindow, EditSendsTheChangedConnection) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    auto form = started("/show");
    form->listView().select(0);
    std::string caption;
    DuringModal during([&] {
        caption = dialog.caption().c_str();
        ::SendMessageA(dialog.control(TConnectionForm::UsuarioEdit).handle(), WM_SETTEXT, 0,
                       reinterpret_cast<LPARAM>("ana.maria"));
        ::SendMessageA(dialog.control(TConnectionForm::OkBut).handle(), BM_CLICK, 0, 0);
    });
    click(*form, F::SkinButton2);
    EXPECT_EQ("Dados de 'vpn1'", caption);
    EXPECT_EQ(1u, count("@VPNSSL_CLIENT.1:SET_CONFIG"));
    EXPECT_EQ("ana.maria", service.get("VPNSSL_CLIENT.1").user);
    EXPECT_EQ("ana.maria", shown(*form, 0, 1));
    // The stored password was not touched: the placeholder is never sent.
    for (const auto& r : service.requests()) {
        if (r.word == "@VPNSSL_CLIENT.1:SET_CONFIG") {
            EXPECT_EQ(std::string::npos, r.body.find("$458$q.tRoCa$$"));
            EXPECT_NE(std::string::npos, r.body.find("<string name=\"PASSWORD\">guardada</string>"));
        }
    }
}

TEST_F(MainWindow, EditWithoutTheStoredValuesOpensNoDialog) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    auto form = started("/show");
    form->listView().select(0);
    service.remove("VPNSSL_CLIENT.1");   // GET_CONFIG now fails
    bool dialogOpened = false;
    DuringModal during([&] {
        dialogOpened = dialog.inModalLoop();
        ::SendMessageA(dialog.control(TConnectionForm::OkBut).handle(), BM_CLICK, 0, 0);
    }, 300);
    click(*form, F::SkinButton2);
    guitest::pump(400);
    EXPECT_FALSE(dialogOpened);
    EXPECT_EQ(0u, count("@VPNSSL_CLIENT.1:SET_CONFIG"));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Ocorreu um erro interno", boxes.boxes[0].text);
    EXPECT_FALSE(form->isVisible());   // closed to the tray
}

TEST_F(MainWindow, DeleteFromTheListMenu) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    auto form = started("/show");
    form->listView().select(rowOf(*form, "VPNSSL_CLIENT.2"));
    ::SendMessageA(form->handle(), WM_COMMAND, F::Excluirconexo1, 0);
    EXPECT_EQ(1u, count("@VPNSSL_CLIENT.2:DELETE"));
    EXPECT_FALSE(service.has("VPNSSL_CLIENT.2"));
    ASSERT_EQ(1, form->listView().count());
    EXPECT_TRUE(boxes.boxes.empty());
}

TEST_F(MainWindow, TrayMenuListsVpnConnectionsLastFirst) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    auto form = started();
    for (int round = 0; round < 2; ++round) {
        form->PopupMenu2Popup();
        ui::PopupMenu& menu = form->popupMenu2();
        ASSERT_EQ(6, menu.count());
        EXPECT_STREQ("Restaurar", menu.captionAt(0).c_str());
        EXPECT_STREQ("Conectar a vpn2", menu.captionAt(2).c_str());
        EXPECT_STREQ("Desconectar de vpn1", menu.captionAt(3).c_str());
        EXPECT_STREQ("Fechar este programa", menu.captionAt(5).c_str());
    }
    // An entry acts on its own row, whatever is selected.
    form->listView().select(rowOf(*form, "VPNSSL_CLIENT.2"));
    ::SendMessageA(form->handle(), WM_COMMAND, form->popupMenu2().idAt(3), 0);
    EXPECT_EQ(1u, count("@VPNSSL_CLIENT.1:STOP"));
    EXPECT_EQ(0u, count("@VPNSSL_CLIENT.2:START"));
}

TEST_F(MainWindow, TrayMenuShowsAServerNameWithAmpersandsAsItStands) {
    service.set("VPNSSL_CLIENT.1", {"P&D&&vpn", "ana", "STOPPED", 0, 0, true});
    auto form = started();
    form->PopupMenu2Popup();
    EXPECT_STREQ("Conectar a P&&D&&&&vpn", form->popupMenu2().captionAt(2).c_str());
}

TEST_F(MainWindow, TrayMenuEntryWithoutItsRowDoesNothing) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    auto form = started();
    service.set("VPNSSL_CLIENT.7", {"vpn7", "gil", "STOPPED", 0, 0, true});   // not in the list yet
    form->PopupMenu2Popup();
    ASSERT_STREQ("Conectar a vpn7", form->popupMenu2().captionAt(2).c_str());
    form->listView().select(0);
    const size_t before = service.requestCount();
    ::SendMessageA(form->handle(), WM_COMMAND, form->popupMenu2().idAt(2), 0);
    EXPECT_EQ(before, service.requestCount());
    EXPECT_EQ("RUNNING", service.get("VPNSSL_CLIENT.1").status);
}

TEST_F(MainWindow, LostServiceStopsTheTimerBeforeItsOneBox) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "RUNNING", 4, kIp, true});
    auto form = started();
    ASSERT_TRUE(form->timer1().enabled());
    service.goAway();
    // A real box runs the thread's messages while it is open: the timer's ticks too.
    boxes.whileOpen = [] { guitest::pump(2500); };
    guitest::pump(5000);
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("O serviço da Corvane VPN não está ativado neste computador",
              boxes.boxes[0].text);
    EXPECT_EQ("Erro", boxes.boxes[0].caption);
    EXPECT_FALSE(form->timer1().enabled());
}

TEST_F(MainWindow, TimerTickDuringTheListsErrorBoxWaitsForItToClose) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    auto form = started();
    ASSERT_TRUE(form->timer1().enabled());
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    service.refuseConfigOf("VPNSSL_CLIENT.2");
    // The box about the second row opens while that row is still empty; a real box runs
    // the timer's ticks meanwhile.
    boxes.whileOpen = [&] { ::SendMessageA(form->handle(), WM_TIMER, 1, 0); };
    const size_t firstReads = count("@VPNSSL_CLIENT.1:GET_CONFIG");
    form->buildList();
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Ocorreu um erro interno", boxes.boxes[0].text);
    // The tick asked nothing while the box was open: only the build read the rows.
    EXPECT_EQ(firstReads + 1, count("@VPNSSL_CLIENT.1:GET_CONFIG"));
    EXPECT_EQ(1u, count("@VPNSSL_CLIENT.2:GET_CONFIG"));
    ASSERT_EQ(2, form->listView().count());
    EXPECT_STREQ("VPNSSL_CLIENT.2", form->listView().row(1).subItems[F::kInstanceItem].c_str());
    // The first tick after it refreshes both rows.
    service.refuseConfigOf("");
    ::SendMessageA(form->handle(), WM_TIMER, 1, 0);
    EXPECT_EQ(firstReads + 2, count("@VPNSSL_CLIENT.1:GET_CONFIG"));
    EXPECT_EQ(2u, count("@VPNSSL_CLIENT.2:GET_CONFIG"));
}

// The loops of an open box or dialog run the timer, the tray icon's double click and the
// tray menu: none of them asks the service anything while it is open (a hung service
// would hold the box unpainted), and the first tick after it refreshes again.
TEST_F(MainWindow, HandlersRunWhileABoxOrDialogIsOpenAskTheServiceNothing) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    struct Action {
        const char* name;
        std::function<void(F&, UINT entry)> run;
    };
    const Action actions[] = {
        {"timer tick", [](F& f, UINT) { ::SendMessageA(f.handle(), WM_TIMER, 1, 0); }},
        {"tray icon restore", [](F& f, UINT) { f.TrayIcon1Restore(); }},
        {"tray menu and its entry",
         [](F& f, UINT entry) {
             f.PopupMenu2Popup();
             EXPECT_EQ(4, f.popupMenu2().count());   // no connection listed
             ::SendMessageA(f.handle(), WM_COMMAND, entry, 0);
         }},
    };
    for (const bool inDialog : {false, true}) {
        for (const Action& action : actions) {
            SCOPED_TRACE(std::string(action.name) + (inDialog ? " with the dialog open" : " with a box open"));
            mainConnection().clear();
            auto form = started();
            ASSERT_TRUE(form->timer1().enabled());
            form->PopupMenu2Popup();   // opened before: its entry is chosen while the box is open
            const UINT entry = form->popupMenu2().idAt(2);
            ASSERT_STREQ("VPNSSL_CLIENT.1", form->instanceOfEntry(entry).c_str());
            size_t before = 0, during = 0;
            bool ran = false;
            auto act = [&] {
                ran = true;
                before = service.requestCount();
                action.run(*form, entry);
                during = service.requestCount();
            };
            if (inDialog) {
                DuringModal inside([&] {
                    act();
                    ::SendMessageA(dialog.control(TConnectionForm::CancelarBut).handle(), BM_CLICK, 0, 0);
                });
                VpnSslClientParams params;
                EXPECT_EQ(2, dialog.editConnection(params));
            } else {
                boxes.whileOpen = act;
                ui::messageBox(form->handle(), "aberta", "Erro", MB_OK | MB_ICONERROR);
                boxes.whileOpen = nullptr;
            }
            ASSERT_TRUE(ran);
            EXPECT_EQ(before, during);
            EXPECT_EQ(0, ui::openModals());
            EXPECT_EQ("STOPPED", service.get("VPNSSL_CLIENT.1").status);
            const size_t reads = count("@VPNSSL_CLIENT.1:GET_CONFIG");
            ::SendMessageA(form->handle(), WM_TIMER, 1, 0);
            EXPECT_EQ(reads + 1, count("@VPNSSL_CLIENT.1:GET_CONFIG"));
        }
    }
}

// A connection without a saved password chosen from the tray menu while the create
// dialog or its refusal box is open leaves the dialog's fields as the user typed them.
TEST_F(MainWindow, MenuEntryChosenDuringTheCreateLeavesWhatWasTyped) {
    for (const bool duringRefusal : {true, false}) {
        SCOPED_TRACE(duringRefusal ? "during the refusal box" : "while the dialog is open");
        mainConnection().clear();
        service.set("VPNSSL_CLIENT.1", {"vpn1", "bia", "STOPPED", 0, 0, false});
        service.remove("VPNSSL_CLIENT.2");
        auto form = started("/show");
        form->PopupMenu2Popup();
        const UINT entry = form->popupMenu2().idAt(2);
        ASSERT_STREQ("VPNSSL_CLIENT.1", form->instanceOfEntry(entry).c_str());
        auto chooseEntry = [&] { ::SendMessageA(form->handle(), WM_COMMAND, entry, 0); };
        auto ok = [&] { ::SendMessageA(dialog.control(TConnectionForm::OkBut).handle(), BM_CLICK, 0, 0); };
        if (duringRefusal) service.refuseWrites("Servidor recusado");
        // From the box on, whatever the dialog shows is answered with OK.
        struct OkWhileOpen {
            static TConnectionForm*& target() {
                static TConnectionForm* d = nullptr;
                return d;
            }
            static void CALLBACK fire(HWND, UINT, UINT_PTR, DWORD) {
                TConnectionForm* d = target();
                if (d && d->inModalLoop()) ::SendMessageA(d->control(TConnectionForm::OkBut).handle(), BM_CLICK, 0, 0);
            }
        };
        OkWhileOpen::target() = &dialog;
        UINT_PTR again = 0;
        boxes.whileOpen = [&] {
            service.refuseWrites("");
            if (!again) again = ::SetTimer(nullptr, 0, 100, &OkWhileOpen::fire);
            chooseEntry();
        };
        {
            DuringModal first([&] {
                auto type = [&](int id, const char* text) {
                    ::SendMessageA(dialog.control(id).handle(), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text));
                };
                type(TConnectionForm::ServidorEdit, "novo.exemplo");
                type(TConnectionForm::UsuarioEdit, "ana");
                type(TConnectionForm::SenhaEdit, "pw-ana");
                type(TConnectionForm::PortaEdit, "4433");
                if (!duringRefusal) chooseEntry();
                ok();
            });
            click(*form, F::CriarBut);
        }
        boxes.whileOpen = nullptr;
        if (again) ::KillTimer(nullptr, again);
        OkWhileOpen::target() = nullptr;
        EXPECT_EQ(duringRefusal ? 1u : 0u, boxes.boxes.size());
        for (const auto& box : boxes.boxes) EXPECT_EQ("Servidor recusado\r\n", box.text);
        boxes.boxes.clear();
        EXPECT_EQ(0u, count("@VPNSSL_CLIENT.1:LOGIN"));
        std::vector<testsupport::FakeRequest> creates;
        for (const auto& r : service.requests())
            if (r.word == "SERVICES:VPNSSL_CLIENT:CREATE") creates.push_back(r);
        ASSERT_FALSE(creates.empty());
        VpnSslClientParams sent;
        StringSerializer reader(RcString(creates.back().body.c_str()));
        ASSERT_TRUE(reader.load(sent));
        EXPECT_STREQ("novo.exemplo", sent.server.c_str());
        EXPECT_STREQ("ana", sent.userName.c_str());
        EXPECT_STREQ("pw-ana", sent.password.c_str());
        EXPECT_EQ(4433, sent.port);
        EXPECT_TRUE(sent.savePass);
        EXPECT_TRUE(service.has("VPNSSL_CLIENT.2"));
    }
}

TEST_F(MainWindow, TrayMenuEntryChosenDuringTheListsErrorBoxSkipsTheRowStillBeingFilled) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    service.set("VPNSSL_CLIENT.3", {"vpn3", "cris", "STOPPED", 0, 0, true});
    auto form = started();
    form->PopupMenu2Popup();
    ASSERT_STREQ("Conectar a vpn3", form->popupMenu2().captionAt(2).c_str());
    const UINT laterEntry = form->popupMenu2().idAt(2);
    service.refuseConfigOf("VPNSSL_CLIENT.2");
    // The box about the second row opens while that row is still empty; the user chooses
    // the third connection's entry from the tray menu meanwhile.
    boxes.whileOpen = [&] { ::SendMessageA(form->handle(), WM_COMMAND, laterEntry, 0); };
    form->buildList();
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Ocorreu um erro interno", boxes.boxes[0].text);
    EXPECT_EQ(0u, count("@VPNSSL_CLIENT.3:START"));
    ASSERT_EQ(3, form->listView().count());
    EXPECT_STREQ("VPNSSL_CLIENT.3", form->listView().row(2).subItems[F::kInstanceItem].c_str());
}

TEST_F(MainWindow, RestoreDuringTheListsErrorBoxLeavesTheBuildToFinish) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    service.refuseConfigOf("VPNSSL_CLIENT.2");
    auto form = started();
    ASSERT_EQ(1u, boxes.boxes.size());
    // While the box about the second row is open the connection goes away and the user
    // double-clicks the tray icon, which asks for the list again.
    bool asked = false;
    boxes.whileOpen = [&] {
        if (asked) return;
        asked = true;
        service.remove("VPNSSL_CLIENT.2");
        form->TrayIcon1Restore();
    };
    form->buildList();
    ASSERT_EQ(2u, boxes.boxes.size());
    EXPECT_EQ("Ocorreu um erro interno", boxes.boxes[1].text);
    ASSERT_EQ(2, form->listView().count());
    EXPECT_STREQ("VPNSSL_CLIENT.1", form->listView().row(0).subItems[F::kInstanceItem].c_str());
    EXPECT_STREQ("VPNSSL_CLIENT.2", form->listView().row(1).subItems[F::kInstanceItem].c_str());
}

// A service stopped in a debugger accepts and never answers: the timer's request and the
// re-login after it each wait only their bound, and the window answers again.
TEST_F(MainWindow, HungServiceHoldsTheWindowOnlyForTheRequestsBound) {
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "RUNNING", 4, kIp, true});
    service.set("VPNSSL_CLIENT.2", {"vpn2", "bia", "STOPPED", 0, 0, true});
    TrayEnvironment env = environment();
    env.replyTimeoutMs = 1000;
    F form(dialog, env);
    ASSERT_TRUE(form.create(""));
    ASSERT_TRUE(guitest::waitFor([&] { return form.startedUp(); }, 5000));
    ASSERT_TRUE(form.timer1().enabled());
    service.hang();
    std::atomic<bool> probed{false};
    std::atomic<DWORD> answeredAfter{0};
    std::thread probe([&] {
        ::Sleep(200);
        const DWORD start = ::GetTickCount();
        DWORD_PTR ignored = 0;
        if (::SendMessageTimeoutA(form.handle(), WM_NULL, 0, 0, SMTO_NORMAL, 15000, &ignored)) {
            answeredAfter = ::GetTickCount() - start;
        } else {
            // Still frozen: free it, so that the test ends and fails.
            answeredAfter = 15000;
            service.goAway();
            service.dropConnections();
        }
        probed = true;
    });
    const DWORD start = ::GetTickCount();
    form.Timer1Timer();
    const DWORD took = ::GetTickCount() - start;
    guitest::waitFor([&] { return probed.load(); }, 30000);
    probe.join();
    EXPECT_LT(took, 6000u);
    EXPECT_LT(answeredAfter.load(), 6000u);
    // The re-login failed too: one box, and the timer waits for a restore.
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("O serviço da Corvane VPN não está ativado neste computador", boxes.boxes[0].text);
    EXPECT_FALSE(form.timer1().enabled());
    // The service comes back: a restore logs in and lists again.
    service.hang(false);
    form.TrayIcon1Restore();
    EXPECT_TRUE(form.timer1().enabled());
    EXPECT_EQ(2, form.listView().count());
}

TEST_F(MainWindow, NoServiceAtStartShowsTheBoxAndStopsTheTimer) {
    TrayEnvironment env = environment();
    sockaddr_in addr;
    SOCKET s = testsupport::listenOnLoopback(addr, 1);
    ::closesocket(s);
    env.controlAddress = ("127.0.0.1:" + std::to_string(ntohs(addr.sin_port))).c_str();
    F form(dialog, env);
    ASSERT_TRUE(form.create(""));
    ASSERT_TRUE(guitest::waitFor([&] { return form.startedUp(); }, 5000));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Erro", boxes.boxes[0].caption);
    EXPECT_FALSE(form.timer1().enabled());
    // Restoring logs in again (here at the scripted service) and starts the timer.
    service.set("VPNSSL_CLIENT.1", {"vpn1", "ana", "STOPPED", 0, 0, true});
    form.TrayIcon1Restore();
    EXPECT_TRUE(form.isVisible());
    EXPECT_TRUE(form.timer1().enabled());
    EXPECT_EQ(1, form.listView().count());
}

TEST_F(MainWindow, LoginUsesTheStoredAdministratorPassword) {
    RegistryKey key;
    key.setRoot(HKEY_CURRENT_USER);
    ASSERT_TRUE(key.open(RcString(registry.abs("USERS\\administrador").c_str()), true, true));
    ASSERT_TRUE(key.writeString("PASSWORD", scrambleText(RcString("adm!n"))));
    auto form = started();
    ASSERT_FALSE(service.requests().empty());
    const auto login = service.requests()[0];
    EXPECT_EQ("LOGIN", login.word);
    EXPECT_NE(std::string::npos, login.body.find("<string name=\"LOGIN\">administrador</string>"));
    EXPECT_NE(std::string::npos, login.body.find("<string name=\"PASSWORD\">adm!n</string>"));
}

TEST_F(MainWindow, EarlierCopyThatNoLongerAnswersHoldsTheStartUpOnlyForAWhile) {
    auto form = std::make_unique<F>(dialog, environment());
    ASSERT_TRUE(form->create(""));   // its class exists from here on; start-up still waits
    HANDLE ready = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    HANDLE release = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    std::thread hung([&] {
        HWND w = ::CreateWindowExA(0, "TTrayconsoleForm", "Corvane - Cliente de VPN", WS_POPUP, 0, 0, 10, 10,
                                   nullptr, nullptr, ::GetModuleHandleA(nullptr), nullptr);
        ::SetEvent(ready);
        ::WaitForSingleObject(release, 60000);   // answers no message meanwhile
        if (w) ::DestroyWindow(w);
    });
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(ready, 10000));
    const DWORD start = ::GetTickCount();
    EXPECT_TRUE(guitest::waitFor([&] { return form->startedUp(); }, 40000));
    const DWORD took = ::GetTickCount() - start;
    ::SetEvent(release);
    hung.join();
    ::CloseHandle(ready);
    ::CloseHandle(release);
    EXPECT_LT(took, 20000u);   // two bounded messages and the 21 x 200 ms wait
    EXPECT_GE(took, 4000u);
    // It went on to log in and list.
    EXPECT_EQ((std::vector<std::string>{"LOGIN", "SERVICES:LIST_RUNNING"}), service.words());
}

TEST_F(MainWindow, CloseHidesUnlessTheSessionEnds) {
    auto form = started("/show");
    click(*form, F::SkinButton3);
    EXPECT_FALSE(form->isVisible());
    EXPECT_FALSE(form->closeFlag());
    form->show();
    ::SendMessageA(form->handle(), WM_QUERYENDSESSION, 0, 0);
    EXPECT_TRUE(form->closeFlag());
    ::SendMessageA(form->handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(form->isVisible());
    MSG msg;
    EXPECT_TRUE(::PeekMessageA(&msg, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));   // the program ends
}

}  // namespace
