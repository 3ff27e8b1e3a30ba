// "trayconsole /setup" as the installer runs it, from a folder holding both programs, the
// driver tool's stand-in, a netsh stand-in and the root certificate, in a fresh prefix:
// the real service manager installs and starts the real service, the tray logs in to it
// (it opens the dialog for a first connection), lists its connections and shows its log;
// "trayconsole uninstall" then removes the service.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "core/registry/Scrambler.h"
#include "core/registry/win/RegistryKey.h"
#include "support/TestFiles.h"
#include "support/TestText.h"
#include "support/win/GuiTestKit.h"
#include "support/win/TestSockets.h"

namespace {

const char kFolder[] = "C:\\Corvane";
const char kStandinDir[] = "C:\\Corvane-standin";
const char kProduct[] = "\\Software\\Corvane\\Corvane VPN";
const int kMenu11 = 301;   // "Exibir mensagens"
const int kLogListBox = 100;

// A request the service refuses before login: it writes a warning line, which the log
// stream then carries. Quiet services write nothing after a viewer's STARTLOG otherwise.
void makeTheServiceLogALine() {
    WSADATA data;
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return;
    SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9025);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (s != INVALID_SOCKET && ::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const char line[] = "NOSUCH:WORD 0 XML_V1\r\n";
        (void)::send(s, line, sizeof line - 1, 0);
        char reply[256];
        (void)::recv(s, reply, sizeof reply, 0);
    }
    if (s != INVALID_SOCKET) ::closesocket(s);
    ::WSACleanup();
}

struct Program {
    PROCESS_INFORMATION pi{};
    bool started = false;
    explicit Program(const std::string& arguments) {
        const std::string exe = std::string(kFolder) + "\\trayconsole.exe";
        std::string cmd = "\"" + exe + "\" " + arguments;
        STARTUPINFOA si{};
        si.cb = sizeof si;
        started = ::CreateProcessA(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, "C:\\", &si, &pi) != FALSE;
    }
    ~Program() {
        if (!started) return;
        if (::WaitForSingleObject(pi.hProcess, 0) == WAIT_TIMEOUT) ::TerminateProcess(pi.hProcess, 9);
        ::WaitForSingleObject(pi.hProcess, 5000);
        ::CloseHandle(pi.hThread);
        ::CloseHandle(pi.hProcess);
    }
    bool endedWithin(DWORD ms) const { return ::WaitForSingleObject(pi.hProcess, ms) == WAIT_OBJECT_0; }
    DWORD id() const { return pi.dwProcessId; }
};

// A visible top-level window of the process with that class (null when none).
HWND visibleWindow(DWORD pid, const char* className) {
    for (HWND w = ::FindWindowA(className, nullptr); w; w = ::FindWindowExA(nullptr, w, className, nullptr)) {
        DWORD owner = 0;
        ::GetWindowThreadProcessId(w, &owner);
        if (owner == pid && ::IsWindowVisible(w)) return w;
    }
    return nullptr;
}

std::string windowText(HWND w) {
    char text[1024] = {0};
    ::GetWindowTextA(w, text, sizeof text);
    return text;
}

// The text of a message box of the process, if one is open.
std::string openBoxText(DWORD pid) {
    HWND box = visibleWindow(pid, "#32770");
    if (!box) return "";
    std::string text = windowText(box) + ": ";
    for (HWND c = ::GetWindow(box, GW_CHILD); c; c = ::GetWindow(c, GW_HWNDNEXT)) text += windowText(c) + " | ";
    return text;
}

bool copyInto(const std::string& from, const std::string& to) {
    return ::CopyFileA(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool serviceState(DWORD* state) {
    SC_HANDLE manager = ::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return false;
    SC_HANDLE service = ::OpenServiceA(manager, "CorvaneVPN", SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    const bool ok = service && ::QueryServiceStatus(service, &status);
    if (service) ::CloseServiceHandle(service);
    ::CloseServiceHandle(manager);
    if (ok) *state = status.dwCurrentState;
    return ok;
}

bool machineKey(RegistryKey& key, const std::string& sub) {
    key.setRoot(HKEY_LOCAL_MACHINE);
    return key.open(RcString((std::string(kProduct) + sub).c_str()), false, false);
}

TEST(TraySetupProgram, PreparesTheMachineStartsTheServiceAndTheTrayLogsIn) {
    // The folder, as the installer leaves it.
    const std::string source = testsupport::windowsPath(CV_SETUP_FOLDER);
    for (const char* dir : {"", "\\certs", "\\driver", "\\driver\\x64"})
        ::CreateDirectoryA((std::string(kFolder) + dir).c_str(), nullptr);
    for (const char* file : {"\\trayconsole.exe", "\\tunnelsvc.exe", "\\netsh.exe", "\\certs\\cacert2.cer",
                             "\\driver\\x64\\drvrig.exe"})
        ASSERT_TRUE(copyInto(source + file, std::string(kFolder) + file)) << file;
    // The stand-ins log here; the driver tool answers "OK:" (no driver installed, then the
    // install done).
    ::CreateDirectoryA(kStandinDir, nullptr);
    ::SetEnvironmentVariableA("CV_STANDIN_DIR", kStandinDir);
    ASSERT_TRUE(testsupport::writeFile(std::string(kStandinDir) + "\\drvrig-output.txt", "OK:\r\n"));
    // What an earlier installation left.
    {
        RegistryKey key;
        key.setRoot(HKEY_LOCAL_MACHINE);
        ASSERT_TRUE(key.open(RcString((std::string(kProduct) + "\\cfg4\\VPNSSL_CLIENT.7").c_str()), true, true));
        ASSERT_TRUE(key.writeString("SERVICE", "VPNSSL_CLIENT"));
        ASSERT_TRUE(key.open(RcString((std::string(kProduct) + "\\USERDB\\USERS\\antigo").c_str()), true, true));
        ASSERT_TRUE(key.writeString("LOGIN", "antigo"));
    }

    // The tray logs in on 9025: the service of a test before this one must have let it go.
    WSADATA winsock;
    ASSERT_EQ(0, ::WSAStartup(MAKEWORD(2, 2), &winsock));
    ASSERT_TRUE(testsupport::waitUntilLoopbackPortIsFree(9025, 120000)) << "another run holds 9025";
    Program setup("/setup");
    ASSERT_TRUE(setup.started);
    // On success the tray logs in and opens the dialog for a first connection.
    HWND dialog = nullptr;
    std::string box;
    const DWORD start = ::GetTickCount();
    while (!(dialog = visibleWindow(setup.id(), "TConnectionForm")) && ::GetTickCount() - start < 120000) {
        box = openBoxText(setup.id());
        if (!box.empty()) break;
        ASSERT_FALSE(setup.endedWithin(0)) << "trayconsole /setup ended";
        ::Sleep(250);
    }
    ASSERT_NE(nullptr, dialog) << "box: " << box;
    EXPECT_TRUE(openBoxText(setup.id()).empty());

    // The driver tool: verified with the adapter flag, then installed.
    const std::vector<std::string> drvrig = testsupport::splitCrLf(testsupport::readFile(std::string(kStandinDir) + "\\drvrig.log"));
    ASSERT_EQ(2u, drvrig.size());
    EXPECT_EQ("drvrig -va", drvrig[0].substr(0, 10));
    EXPECT_EQ("drvrig -ia", drvrig[1].substr(0, 10));
    EXPECT_EQ((std::vector<std::string>{
                  "netsh advfirewall firewall del rule name=\"Corvane VPN\"",
                  "netsh advfirewall firewall add rule name=\"Corvane VPN\" dir=in program=\"C:\\Corvane\\tunnelsvc.exe\" "
                  "action=allow"}),
              testsupport::splitCrLf(testsupport::readFile(std::string(kStandinDir) + "\\netsh.log")));
    // cfg4 emptied (and its authentication settings stored); the new user base.
    RegistryKey key;
    EXPECT_FALSE(machineKey(key, "\\cfg4\\VPNSSL_CLIENT.7"));
    ASSERT_TRUE(machineKey(key, "\\cfg4\\USERBASE_CFG"));
    EXPECT_EQ(3u, key.readDword("BLOCKBADLOGINS"));
    EXPECT_FALSE(machineKey(key, "\\USERDB\\USERS\\antigo"));
    ASSERT_TRUE(machineKey(key, "\\USERDB\\GROUPS\\Administradores"));
    EXPECT_STREQ("$ADMIN$", key.readString("GROUP_ID").c_str());
    ASSERT_TRUE(machineKey(key, "\\USERDB\\USERS\\administrador"));
    EXPECT_STREQ("Administrador da VPN", key.readString("USERNAME").c_str());
    EXPECT_EQ(7, unscrambleText(key.readString("PASSWORD")).length());
    // The root certificate, seen from this process (started after the setup added it).
    {
        HCERTSTORE root = ::CertOpenStore(CERT_STORE_PROV_SYSTEM_A, 0, 0,
                                          CERT_SYSTEM_STORE_LOCAL_MACHINE | CERT_STORE_READONLY_FLAG, "ROOT");
        ASSERT_NE(nullptr, root);
        const CERT_CONTEXT* found = ::CertFindCertificateInStore(root, X509_ASN_ENCODING, 0, CERT_FIND_SUBJECT_STR_A,
                                                                 "vpnca.corvane.local", nullptr);
        EXPECT_NE(nullptr, found);
        if (found) ::CertFreeCertificateContext(found);
        ::CertCloseStore(root, 0);
    }
    DWORD state = 0;
    ASSERT_TRUE(serviceState(&state));
    EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), state);

    // No first connection now: the main window lists the (no) connections.
    ::PostMessageA(dialog, WM_CLOSE, 0, 0);
    HWND main = nullptr;
    ASSERT_TRUE(guitest::waitFor([&] {
        return !visibleWindow(setup.id(), "TConnectionForm") && (main = visibleWindow(setup.id(), "TTrayconsoleForm"));
    }, 20000));
    EXPECT_EQ("Corvane - Cliente de VPN", windowText(main));
    EXPECT_TRUE(openBoxText(setup.id()).empty()) << openBoxText(setup.id());
    EXPECT_TRUE(guitest::saveWindowPicture(main, guitest::pictureFolder(CV_BINARY_DIR) + "\\main_window_after_setup.bmp"));

    // "Exibir mensagens": the service's log streams into the message window.
    ::PostMessageA(main, WM_COMMAND, kMenu11, 0);
    HWND messages = nullptr;
    ASSERT_TRUE(guitest::waitFor([&] { return (messages = visibleWindow(setup.id(), "TLogWindow")) != nullptr; }, 20000));
    HWND list = ::GetDlgItem(messages, kLogListBox);
    ASSERT_NE(nullptr, list);
    EXPECT_TRUE(guitest::waitFor(
        [&] {
            if (::SendMessageA(list, LB_GETCOUNT, 0, 0) > 0) return true;
            makeTheServiceLogALine();
            return false;
        },
        30000))
        << "no log line";
    EXPECT_TRUE(guitest::saveWindowPicture(messages, guitest::pictureFolder(CV_BINARY_DIR) +
                                                         "\\message_window_after_setup.bmp"));

    // The uninstaller's run: the first copy leaves, the service goes.
    Program uninstall("uninstall");
    ASSERT_TRUE(uninstall.started);
    EXPECT_TRUE(setup.endedWithin(30000));
    EXPECT_TRUE(uninstall.endedWithin(60000));
    EXPECT_FALSE(serviceState(&state)) << "the service is still installed, state " << state;
    EXPECT_TRUE(testsupport::waitUntilLoopbackPortIsFree(9025, 30000)) << "the removed service still listens";
}

}  // namespace
