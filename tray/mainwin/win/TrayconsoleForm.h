// TTrayconsoleForm: the tray program's main window. It lives in the notification area,
// logs in to the local service over the control protocol, lists the service's VPN client
// instances with their states (refreshed every second), and connects, disconnects,
// creates, changes and deletes them. Everything runs on the user-interface thread.
#pragma once

#include <windows.h>

#include <map>
#include <memory>

#include "core/text/RcString.h"
#include "tray/connform/win/ConnectionForm.h"
#include "tray/control/win/ControlConnection.h"
#include "ui/widgets/win/Form.h"
#include "ui/widgets/win/PopupMenu.h"
#include "ui/widgets/win/ReportListView.h"
#include "ui/widgets/win/Timer.h"
#include "ui/widgets/win/TrayIcon.h"

// Where the window finds the service and its login. The program uses the defaults; tests
// point it at a service of their own.
struct TrayEnvironment {
    RcString controlAddress = "localhost:9025";   // every login but the restore's
    RcString restoreAddress = "localhost";        // the login after a restore
    HKEY passwordRoot = HKEY_LOCAL_MACHINE;
    RcString passwordKey = "\\Software\\Corvane\\Corvane VPN\\USERDB\\USERS\\administrador";
    RcString versionFile = "prod_version.cfg";
    bool changeToProgramDirectory = true;
    DWORD replyTimeoutMs = kControlReplyTimeoutMs;   // the bound of every request
};

// The window's caption once started, and its class: what a second copy looks for.
extern const char* const kTrayWindowClass;     // "TTrayconsoleForm"
extern const char* const kTrayWindowCaption;   // "Corvane - Cliente de VPN"
extern const char* const kNotActiveText;       // "O serviço da Corvane VPN não está ativado ..."

// The connection every request of the main window uses (one per process).
ControlConnection& mainConnection();

class TLogWindow;
class TSetupForm;

class TTrayconsoleForm : public ui::Form {
public:
    enum {
        Label1 = 100, ListView, ConectarBut, SkinButton2, SkinButton3, SkinButton5, CriarBut,
    };
    // Menu entry ids.
    enum {
        Excluirconexo1 = 300, Menu11,
        DesativarVPN1 = 310, N1, N2, DesativarVPN2,
        kFirstInstanceEntry = 1000,
    };
    static constexpr UINT kStartupMessage = WM_APP + 1;

    TTrayconsoleForm(TConnectionForm& connectionForm, TrayEnvironment environment = TrayEnvironment());
    ~TTrayconsoleForm() override;

    // Creates the window (hidden) with its timer and tray icon, and arranges for the
    // start-up to run once the message loop runs. `firstArgument` is the program's first
    // command-line argument (or empty).
    bool create(const char* firstArgument);

    // The one-time start-up (normally run from the message loop).
    void startUp();

    // The other forms of the program: the message window ("Exibir mensagens") and the
    // first-run setup's form ("/setup"). Without a setup form "/setup" fails.
    void setLogWindow(TLogWindow* window) { logWindow_ = window; }
    void setSetupForm(TSetupForm* form) { setupForm_ = form; }

    // Handlers, named as the form binds them.
    void SkinButton3Click();
    void SkinButton5Click();
    void ListViewDblClick();
    void CriarButClick();
    void Excluirconexo1Click();
    void Timer1Timer();
    void ConectarButClick();
    void ListViewChange();
    void Menu11Click();
    bool FormCloseQuery();
    void DesativarVPN1Click();
    void DesativarVPN2Click();
    void TrayIcon1Restore();
    void PopupMenu2Popup();
    void N1Click(UINT entryId);

    // The list as built, for the start-up and the handlers above.
    void buildList();

    ui::ReportListView& listView() { return list_; }
    ui::Timer& timer1() { return *timer1_; }
    ui::TrayIcon& trayIcon1() { return *trayIcon1_; }
    ui::PopupMenu& popupMenu1() { return popupMenu1_; }
    ui::PopupMenu& popupMenu2() { return popupMenu2_; }
    const RcString& title() const { return title_; }
    bool closeFlag() const { return closeFlag_; }
    bool startedUp() const { return startedUp_; }
    // The instance carried by a tray-menu entry ("" for other entries).
    RcString instanceOfEntry(UINT entryId) const;

    // Sub-item positions of a row.
    static constexpr int kLoginItem = 0;
    static constexpr int kStatusItem = 1;
    static constexpr int kIpItem = 2;
    static constexpr int kInstanceItem = 3;

protected:
    void onCommand(int id, int code) override;
    void onNotify(NMHDR* header) override;
    bool onCloseQuery() override { return FormCloseQuery(); }
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    bool login(const char* address);
    // Logs in again when the main connection has no socket. False when that login failed
    // (the timer is then stopped and the user told).
    bool ensureLogin();
    bool request(const char* word, ParamLoader* argument, ParamLoader* reply);
    void notActiveBox();
    void errorBox(const char* text, const char* caption);
    void internalErrorToTray();
    void closeToTray();
    void updateConnectButton();
    bool rowFilled(int index);
    // The selected row when it has been filled, else -1.
    int selectedFilledRow();
    void fillRow(int index, const RcString& instance, const RcString& server);
    void singleInstance();

    TConnectionForm& connectionForm_;
    TLogWindow* logWindow_ = nullptr;
    TSetupForm* setupForm_ = nullptr;
    TrayEnvironment env_;
    RcString firstArgument_;
    RcString title_ = "DEVEL";
    RcString lastTip_;
    bool closeFlag_ = false;
    bool startedUp_ = false;
    bool buildingList_ = false;
    ui::ReportListView list_;
    std::unique_ptr<ui::Timer> timer1_;
    std::unique_ptr<ui::TrayIcon> trayIcon1_;
    ui::PopupMenu popupMenu1_;
    ui::PopupMenu popupMenu2_;
    std::map<UINT, RcString> instanceEntries_;
    UINT nextEntryId_ = kFirstInstanceEntry;
};
