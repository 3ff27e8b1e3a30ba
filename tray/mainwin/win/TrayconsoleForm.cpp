#include "tray/mainwin/win/TrayconsoleForm.h"

#include <commctrl.h>

#include "core/records/SmallRecords.h"
#include "core/service/ServiceRecords.h"
#include "core/sys/win/SystemHelpers.h"
#include "core/text/AsciiCase.h"
#include "tray/autostart/win/Autostart.h"
#include "tray/logwin/win/LogWindow.h"
#include "tray/mainwin/ConnectionStatus.h"
#include "tray/records/TrayRecords.h"
#include "tray/setup/win/FirstSetup.h"
#include "tray/setup/win/SetupForm.h"
#include "ui/widgets/win/MessageBox.h"
#include "vpn/records/VpnRecords.h"

const char* const kTrayWindowClass = "TTrayconsoleForm";
const char* const kTrayWindowCaption = "Corvane - Cliente de VPN";
const char* const kNotActiveText =
    "O serviço da Corvane VPN não está ativado neste computador";

namespace {

using ui::ControlKind;
using F = TTrayconsoleForm;

const ui::ControlSpec kLayout[] = {
    {F::Label1, ControlKind::Label, "Conexões de VPN", 8, 8, 200, 16},
    {F::ListView, ControlKind::ReportListView, "", 8, 26, 436, 226},
    {F::ConectarBut, ControlKind::Button, "Conectar", 8, 264, 90, 28},
    {F::SkinButton2, ControlKind::Button, "Alterar", 104, 264, 80, 28},
    {F::CriarBut, ControlKind::Button, "Criar nova conexão", 190, 264, 130, 28},
    {F::SkinButton5, ControlKind::Button, "...", 326, 264, 32, 28},
    {F::SkinButton3, ControlKind::Button, "Fechar", 364, 264, 80, 28},
};

const char* const kInternalError = "Ocorreu um erro interno";

// A menu underlines the letter after a single "&" and drops the "&": a server name is
// shown as it stands when each of its "&" is doubled.
void appendMenuText(RcString& caption, const RcString& text) {
    for (const char* c = text.c_str(); *c; ++c) {
        if (*c == '&') caption += "&";
        caption.append(c, 1);
    }
}

}  // namespace

ControlConnection& mainConnection() {
    static ControlConnection& connection = *new ControlConnection;
    return connection;
}

TTrayconsoleForm::TTrayconsoleForm(TConnectionForm& connectionForm, TrayEnvironment environment)
    : Form(kTrayWindowClass, "Corvane VPN", 452, 306), connectionForm_(connectionForm),
      env_(std::move(environment)) {}

TTrayconsoleForm::~TTrayconsoleForm() = default;

bool TTrayconsoleForm::create(const char* firstArgument) {
    firstArgument_ = firstArgument ? firstArgument : "";
    if (!Form::create(kLayout)) return false;
    list_.attach(control(ListView).handle());
    for (const auto& column : {std::make_pair("Servidor", 130), std::make_pair("Login", 85),
                               std::make_pair("Status", 125), std::make_pair("IP", 80)})
        if (!list_.addColumn(column.first, column.second)) return false;

    if (!popupMenu1_.append(Excluirconexo1, "Excluir conexão") ||
        !popupMenu1_.append(Menu11, "Exibir mensagens") ||
        !popupMenu2_.append(DesativarVPN1, "Restaurar", true) || !popupMenu2_.append(N1, "-") ||
        !popupMenu2_.append(N2, "-") || !popupMenu2_.append(DesativarVPN2, "Fechar este programa"))
        return false;

    timer1_ = std::make_unique<ui::Timer>(*this, 1, 1000, [this] { Timer1Timer(); });
    trayIcon1_ = std::make_unique<ui::TrayIcon>(*this, 0, "Corvane VPN");
    trayIcon1_->onDoubleClick = [this] { TrayIcon1Restore(); };
    trayIcon1_->onRightButtonUp = [this] {
        PopupMenu2Popup();
        POINT at{};
        ::GetCursorPos(&at);
        popupMenu2_.popup(handle(), at.x, at.y);
    };
    // A missing icon only costs the notification area; the window still works.
    (void)trayIcon1_->show();
    if (!timer1_->setEnabled(true)) return false;
    updateConnectButton();
    // The start-up runs once the message loop runs.
    return ::PostMessageA(handle(), kStartupMessage, 0, 0) != FALSE;
}

// ---------------------------------------------------------------- start-up

void TTrayconsoleForm::singleInstance() {
    HWND other = ::FindWindowA(kTrayWindowClass, kTrayWindowCaption);
    if (!other || other == handle()) return;
    // Bounded: a copy that no longer answers must not hold this one up for good.
    DWORD_PTR ignored = 0;
    ::SendMessageTimeoutA(other, WM_QUERYENDSESSION, 0, 0, SMTO_NORMAL, 2000, &ignored);
    ::SendMessageTimeoutA(other, WM_CLOSE, 0, 0, SMTO_NORMAL, 2000, &ignored);
    for (int i = 0; i < 21; ++i) {
        ::Sleep(200);
        if (!::FindWindowA(kTrayWindowClass, kTrayWindowCaption)) break;
    }
}

void TTrayconsoleForm::startUp() {
    if (startedUp_) return;
    startedUp_ = true;

    RcString versionLine;
    if (readTrayVersionLine(env_.versionFile.c_str(), versionLine)) title_ = trayTitle(versionLine.c_str());
    (void)trayIcon1_->setTip(title_.c_str());

    singleInstance();

    setCaption(kTrayWindowCaption);
    // The setup's files (driver, certs, tunnelsvc.exe) are found from here. A failed change
    // leaves the directory the program was started in.
    if (env_.changeToProgramDirectory) (void)enterProgramDirectory();

    bool openCreate = false;
    const char* arg = firstArgument_.c_str();
    if (equalsAsciiNoCase(arg, "/show")) {
        show();
    } else if (equalsAsciiNoCase(arg, "/setup")) {
        if (!setupForm_ || !runFirstSetup(*setupForm_)) {
            closeToTray();
            return;
        }
        openCreate = true;
    } else if (equalsAsciiNoCase(arg, "uninstall")) {
        (void)removeAutostart("CorvaneVPN");
        closeFlag_ = true;
        close();
        return;
    }

    if (!login(env_.controlAddress.c_str())) {
        timer1_->setEnabled(false);
        notActiveBox();
        return;
    }
    if (openCreate) {
        show();
        CriarButClick();
    }
    buildList();
}

bool TTrayconsoleForm::login(const char* address) {
    const RcString password = storedAdministratorPassword(env_.passwordRoot, env_.passwordKey);
    mainConnection().replyTimeoutMs = env_.replyTimeoutMs;
    return openControlConnection(mainConnection(), address, "administrador", password.c_str());
}

bool TTrayconsoleForm::ensureLogin() {
    if (mainConnection().connected()) return true;
    if (!login(env_.controlAddress.c_str())) {
        // The timer stops before the box opens: its ticks would log in again and open
        // box after box while this one waits.
        timer1_->setEnabled(false);
        notActiveBox();
        return false;
    }
    (void)timer1_->setEnabled(true);
    return true;
}

bool TTrayconsoleForm::request(const char* word, ParamLoader* argument, ParamLoader* reply) {
    ensureLogin();   // the request fails quietly when the login did
    return controlRequest(mainConnection(), word, argument, reply);
}

void TTrayconsoleForm::notActiveBox() { errorBox(kNotActiveText, "Erro"); }

void TTrayconsoleForm::errorBox(const char* text, const char* caption) {
    ui::messageBox(handle(), text, caption, MB_OK | MB_ICONERROR);
}

void TTrayconsoleForm::internalErrorToTray() {
    errorBox(kInternalError, "Erro");
    closeToTray();
}

void TTrayconsoleForm::closeToTray() { close(); }

// ---------------------------------------------------------------- list

void TTrayconsoleForm::fillRow(int index, const RcString& instance, const RcString& server) {
    VpnSslClientParams params;
    RcString word;
    word.format("@%s:GET_CONFIG", instance.c_str());
    if (!request(word.c_str(), nullptr, &params)) internalErrorToTray();
    ui::ReportListView::Row& row = list_.row(index);
    const ConnectionStatus status = connectionStatus(params);
    row.caption = server;
    row.subItems = {params.userName, status.status, status.ip, instance};
    row.data = connectionFlags(params);
    list_.refreshRow(index);
}

void TTrayconsoleForm::buildList() {
    // A handler run by one of this build's error boxes (the tray icon's restore, a menu
    // entry) leaves the list to the build under way, which holds row indexes into it.
    if (buildingList_) return;
    buildingList_ = true;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{buildingList_};

    RcString remembered;
    const int sel = selectedFilledRow();
    if (sel >= 0) remembered = list_.row(sel).subItems[kInstanceItem];

    if (!ensureLogin()) return;
    ServiceList services;
    if (!controlRequest(mainConnection(), "SERVICES:LIST_RUNNING", nullptr, &services)) internalErrorToTray();

    list_.beginUpdate();
    list_.clear();
    for (int i = 0; i < services.services.count(); ++i) {
        const ServiceInfo* info = services.services[i];
        if (info->service != "VPNSSL_CLIENT") continue;
        const int index = list_.addRow();
        if (index < 0) break;
        fillRow(index, info->instance, info->port);
        if (!remembered.isEmpty() && info->instance == remembered) list_.select(index);
    }
    list_.endUpdate();
    updateConnectButton();
}

bool TTrayconsoleForm::rowFilled(int index) {
    return list_.row(index).subItems.size() > static_cast<size_t>(kInstanceItem);
}

int TTrayconsoleForm::selectedFilledRow() {
    const int sel = list_.selected();
    return sel >= 0 && rowFilled(sel) ? sel : -1;
}

void TTrayconsoleForm::Timer1Timer() {
    // A box or dialog is open, and its loop runs this tick: the refresh would wait on the
    // service (up to a login and a request per row) while nothing repaints the box. The
    // first tick after it closes refreshes the rows.
    if (ui::openModals() > 0) return;
    const int sel = list_.selected();
    for (int i = 0; i < list_.count(); ++i) {
        // A row the list build has added but not yet filled (its error box is open and
        // runs this tick) has nothing to refresh.
        if (!rowFilled(i)) continue;
        VpnSslClientParams params;
        RcString word;
        word.format("@%s:GET_CONFIG", list_.row(i).subItems[kInstanceItem].c_str());
        if (!request(word.c_str(), nullptr, &params)) {
            // A login that failed stopped the timer and told the user once: no more
            // attempts in this tick.
            if (!timer1_->enabled()) return;
            continue;
        }
        if (i >= list_.count()) break;   // the list was rebuilt meanwhile
        if (!rowFilled(i)) continue;
        ui::ReportListView::Row& row = list_.row(i);
        const ConnectionStatus status = connectionStatus(params);
        const uint32_t flags = connectionFlags(params);
        bool changed = false;
        if (row.subItems[kStatusItem] != status.status) row.subItems[kStatusItem] = status.status, changed = true;
        if (row.subItems[kIpItem] != status.ip) row.subItems[kIpItem] = status.ip, changed = true;
        if (row.data != flags) row.data = flags, changed = true;
        if (changed) {
            list_.refreshRow(i);
            if (i == sel) updateConnectButton();
        }
    }

    std::vector<ConnectionStatus> rows;
    for (int i = 0; i < list_.count(); ++i)
        if (rowFilled(i)) rows.push_back({list_.row(i).subItems[kStatusItem], list_.row(i).subItems[kIpItem]});
    const RcString tip = trayTipText(title_.c_str(), rows);
    if (tip != lastTip_) {
        // The icon keeps at most 63 characters of it.
        (void)trayIcon1_->setTip(tip.c_str());
        lastTip_ = tip;
    }
    updateConnectButton();
}

void TTrayconsoleForm::updateConnectButton() {
    ui::Control button = control(ConectarBut);
    const int sel = list_.selected();
    const char* caption = "Conectar";
    if (sel < 0) {
        button.setEnabled(false);
    } else {
        button.setEnabled(true);
        if (list_.row(sel).data & kRowRunning) caption = "Desconectar";
    }
    if (button.text() != caption) button.setText(caption);
}

void TTrayconsoleForm::ListViewChange() { updateConnectButton(); }

// ---------------------------------------------------------------- actions

void TTrayconsoleForm::ConectarButClick() {
    const int sel = selectedFilledRow();
    if (sel < 0) return;
    const ui::ReportListView::Row row = list_.row(sel);
    const RcString& instance = row.subItems[kInstanceItem];
    RcString word;
    bool ok;
    if (row.data & kRowRunning) {
        word.format("@%s:STOP", instance.c_str());
        ok = request(word.c_str(), nullptr, nullptr);
    } else if (row.data & kRowPasswordSaved) {
        word.format("@%s:START", instance.c_str());
        ok = request(word.c_str(), nullptr, nullptr);
    } else {
        LoginParams credentials;
        credentials.login = row.subItems[kLoginItem];
        if (connectionForm_.askCredentials(row.caption.c_str(), credentials) != 1) return;
        word.format("@%s:LOGIN", instance.c_str());
        ok = request(word.c_str(), &credentials, nullptr);
    }
    if (!ok) errorBox(mainConnection().lastError.c_str(), "Erro");
    buildList();
}

void TTrayconsoleForm::CriarButClick() {
    VpnSslClientParams params;
    params.service = "VPNSSL_CLIENT";
    params.autoStart = 1;
    params.logFile = "LOGS/VPNSSL_CLIENT.LOG";
    params.logSize = 10000000;
    params.logVerbosity = 1;
    params.port = 444;
    params.savePass = true;
    int answer = connectionForm_.editConnection(params);
    while (answer == 1) {
        // The reply is not read: the service answers with a record of its own choosing.
        if (request("SERVICES:VPNSSL_CLIENT:CREATE", &params, nullptr)) break;
        errorBox(mainConnection().lastError.c_str(), "Erro criando conexão");
        // A refusal keeps the connection: the user corrects what was typed.
        if (!mainConnection().connected()) break;
        answer = connectionForm_.editAgain(params);
    }
    buildList();
}

void TTrayconsoleForm::ListViewDblClick() {
    const int sel = selectedFilledRow();
    if (sel < 0) return;
    const RcString instance = list_.row(sel).subItems[kInstanceItem];
    VpnSslClientParams params;
    RcString word;
    word.format("@%s:GET_CONFIG", instance.c_str());
    if (!request(word.c_str(), nullptr, &params)) {
        // Without the stored values the dialog would offer defaults, and OK would write
        // them over the connection.
        internalErrorToTray();
        buildList();
        return;
    }
    int answer = connectionForm_.editConnection(params);
    word.format("@%s:SET_CONFIG", instance.c_str());
    while (answer == 1) {
        if (request(word.c_str(), &params, nullptr)) break;
        errorBox(mainConnection().lastError.c_str(), "Erro alterando conexão");
        // A refusal keeps the connection: the user corrects what was typed. A lost
        // connection sends the window to the notification area.
        if (!mainConnection().connected()) {
            closeToTray();
            break;
        }
        answer = connectionForm_.editAgain(params);
    }
    buildList();
}

void TTrayconsoleForm::Excluirconexo1Click() {
    const int sel = selectedFilledRow();
    if (sel < 0) return;
    RcString word;
    word.format("@%s:DELETE", list_.row(sel).subItems[kInstanceItem].c_str());
    VpnClientParams reply;
    if (!request(word.c_str(), nullptr, &reply)) internalErrorToTray();
    buildList();
}

void TTrayconsoleForm::SkinButton5Click() {
    RECT r{};
    ::GetWindowRect(control(SkinButton5).handle(), &r);
    popupMenu1_.popup(handle(), r.right, r.top);
}

void TTrayconsoleForm::PopupMenu2Popup() {
    while (instanceEntries_.count(popupMenu2_.idAt(2)) != 0) {
        instanceEntries_.erase(popupMenu2_.idAt(2));
        if (!popupMenu2_.removeAt(2)) break;
    }
    // While a box or dialog is open the menu lists no connections: listing them waits on
    // the service, and their entries would open the connection dialog over the open one.
    if (ui::openModals() > 0) return;
    ServiceList services;
    if (!request("SERVICES:LIST_RUNNING", nullptr, &services)) internalErrorToTray();
    for (int i = 0; i < services.services.count(); ++i) {
        const ServiceInfo* info = services.services[i];
        if (info->service != "VPNSSL_CLIENT") continue;
        RcString caption(info->status == "RUNNING" ? "Desconectar de " : "Conectar a ");
        appendMenuText(caption, info->port);
        const UINT id = nextEntryId_++;
        if (popupMenu2_.insert(2, id, caption.c_str())) instanceEntries_[id] = info->instance;
    }
}

RcString TTrayconsoleForm::instanceOfEntry(UINT entryId) const {
    auto it = instanceEntries_.find(entryId);
    return it == instanceEntries_.end() ? RcString() : it->second;
}

void TTrayconsoleForm::N1Click(UINT entryId) {
    const RcString instance = instanceOfEntry(entryId);
    if (instance.isEmpty()) return;
    // A menu opened before a box or dialog: its entry waits until that has closed, and is
    // not replayed then.
    if (ui::openModals() > 0) return;
    for (int i = 0; i < list_.count(); ++i) {
        // Rows the list build has added but not yet filled (one of its error boxes runs
        // this entry) stand for no instance yet.
        if (rowFilled(i) && list_.row(i).subItems[kInstanceItem] == instance) {
            list_.select(i);
            ConectarButClick();
            return;
        }
    }
    // No row of that instance (the list is older than the menu): nothing is done, rather
    // than acting on whichever row is selected.
}

void TTrayconsoleForm::Menu11Click() {
    if (logWindow_) logWindow_->show();
}

void TTrayconsoleForm::SkinButton3Click() { close(); }

bool TTrayconsoleForm::FormCloseQuery() {
    if (closeFlag_) {
        trayIcon1_->remove();
        ::PostQuitMessage(0);
        return true;
    }
    trayIcon1_->minimize();
    return false;
}

void TTrayconsoleForm::DesativarVPN1Click() { TrayIcon1Restore(); }

void TTrayconsoleForm::DesativarVPN2Click() {
    closeFlag_ = true;
    close();
}

void TTrayconsoleForm::TrayIcon1Restore() {
    if (!isVisible()) trayIcon1_->restore();
    // While a box or dialog is open the window is only shown: the login and the list
    // build wait on the service.
    if (ui::openModals() > 0) return;
    if (!timer1_->enabled()) {
        if (login(env_.restoreAddress.c_str()))
            (void)timer1_->setEnabled(true);
        else
            notActiveBox();
    }
    if (timer1_->enabled()) buildList();
}

// ---------------------------------------------------------------- messages

void TTrayconsoleForm::onCommand(int id, int code) {
    switch (id) {
    case ConectarBut: ConectarButClick(); return;
    case SkinButton2: ListViewDblClick(); return;
    case SkinButton3: SkinButton3Click(); return;
    case SkinButton5: SkinButton5Click(); return;
    case CriarBut: CriarButClick(); return;
    case Excluirconexo1: Excluirconexo1Click(); return;
    case Menu11: Menu11Click(); return;
    case DesativarVPN1: DesativarVPN1Click(); return;
    case DesativarVPN2: DesativarVPN2Click(); return;
    default:
        break;
    }
    if (code == 0 && id >= kFirstInstanceEntry) N1Click(static_cast<UINT>(id));
}

void TTrayconsoleForm::onNotify(NMHDR* header) {
    if (!header || header->idFrom != ListView) return;
    if (header->code == NM_DBLCLK) {
        ListViewDblClick();
    } else if (header->code == LVN_ITEMCHANGED) {
        auto* change = reinterpret_cast<NMLISTVIEW*>(header);
        if (change->uChanged & LVIF_STATE) ListViewChange();
    }
}

LRESULT TTrayconsoleForm::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case kStartupMessage:
        startUp();
        return 0;
    case WM_QUERYENDSESSION:
    case WM_ENDSESSION:
        closeFlag_ = true;
        break;
    case WM_SYSCOMMAND:
        if ((wParam & 0xfff0) == SC_MINIMIZE) {
            trayIcon1_->minimize();
            return 0;
        }
        break;
    default:
        break;
    }
    return Form::handleMessage(message, wParam, lParam);
}
