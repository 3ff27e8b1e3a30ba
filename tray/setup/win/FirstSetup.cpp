#include "tray/setup/win/FirstSetup.h"

#include <windows.h>

#include "core/registry/win/RegistryKey.h"
#include "core/service/CommandLine.h"
#include "core/sys/win/ChildProcess.h"
#include "core/sys/win/DriverTool.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SystemHelpers.h"
#include "management/userbase/UserRecords.h"
#include "tray/records/win/TrayRegistrySerializer.h"
#include "tray/setup/SetupRules.h"
#include "tray/setup/win/RootCertificate.h"
#include "tray/setup/win/SetupForm.h"
#include "ui/widgets/win/MessageBox.h"

const char* const kSetupFailedCaption = "Não foi possivel configurar a VPN neste computador";
const char* const kRestartCaption = "Configuração da VPN";
const char* const kRestartQuestion =
    "Foi encontrada e desinstalada uma versao antiga do driver da VPN.Para prosseguir, é necessário reiniciar o "
    "Windows (este programa será chamado automaticamente).\r\n\r\nCaso não reinicie, o programa não "
    "funcionará.\r\n\r\nDeseja reiniciar o Windows agora ?\r\n";

namespace {

const char kProductKey[] = "\\Software\\Corvane\\Corvane VPN";

// The driver installer below the program's directory, always with the adapter flag.
bool driverTool(const SetupEnvironment& env, DriverToolCommand command, RcString& message) {
    message.clear();
    const int code = static_cast<int>(command);
    return env.driverTool ? env.driverTool("driver", code, true, message)
                          : runDriverTool("driver", code, true, message, winver::Rules::Tray);
}

RcString currentDirectory() {
    char dir[MAX_PATH];
    const DWORD n = ::GetCurrentDirectoryA(sizeof dir, dir);
    return n > 0 && n < sizeof dir ? RcString(dir, static_cast<int>(n)) : RcString();
}

RcString programPath() {
    char path[MAX_PATH];
    const DWORD n = ::GetModuleFileNameA(nullptr, path, sizeof path);
    return n > 0 && n < sizeof path ? RcString(path, static_cast<int>(n)) : RcString();
}

// Step 3: the service's configuration emptied; the key itself stays.
void clearServiceConfiguration() {
    RegistryKey key;
    key.setRoot(HKEY_LOCAL_MACHINE);
    RcString path(kProductKey);
    path += "\\cfg4";
    if (key.open(path, false, true)) clearRegistryKey(key);
}

// A record written in place below HKLM (the key created when missing), without its tag.
bool writeMachineRecord(const char* subPath, ParamLoader& record) {
    RegistryKey key;
    key.setRoot(HKEY_LOCAL_MACHINE);
    RcString path(kProductKey);
    path += subPath;
    if (!key.open(path, true, true)) return false;
    TrayRegistrySerializer writer(&key);
    return writer.save(record, false);
}

// Step 4: the user base with the administrators group and the administrator, and the
// authentication settings at their defaults (the service counts failed logins only once
// they are stored). Empty `failure` on success.
void writeUserBase(RcString& failure) {
    const RcString password = makeAdminPassword();
    if (password.isEmpty()) {
        failure = "Configurando serviço: erro gerando a senha do administrador";
        return;
    }
    SafeUserList base;
    GroupInfo* admins = base.groups.add();
    admins->name = "Administradores";
    admins->groupId = kAdminId;
    admins->description = "Administradores";
    UserInfo* admin = base.users.add();
    admin->login = "administrador";
    admin->userId = kAdminId;
    admin->userName = "Administrador da VPN";
    admin->group = "Administradores";
    admin->password = password;
    if (!writeMachineRecord("\\USERDB", base)) {
        failure = "Configurando serviço: erro gravando a base de usuários";
        return;
    }
    UserBaseConfig settings;
    if (!writeMachineRecord("\\cfg4\\USERBASE_CFG", settings))
        failure = "Configurando serviço: erro gravando a configuração de autenticação";
}

bool serviceRunning() {
    UniqueScHandle manager(::OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) return false;
    UniqueScHandle service(::OpenServiceA(manager.get(), kServiceName, SERVICE_QUERY_STATUS));
    SERVICE_STATUS status{};
    return service && ::QueryServiceStatus(service.get(), &status) && status.dwCurrentState == SERVICE_RUNNING;
}

// Step 6: the service program's verbs, run in the current directory. False with
// `failure` set when a verb could not be run to its end.
bool runServiceVerb(const char* verb, RcString& failure) {
    RcString command;
    command.format("tunnelsvc.exe %s", verb);
    RcString output;
    bool timedOut = false;
    if (runAndCapture(command.c_str(), output, kCaptureLimitMs, &timedOut)) return true;
    if (!output.isEmpty())
        failure = output;
    else if (timedOut)
        failure.format("Iniciando o serviço de VPN: \"%s\" não terminou", command.c_str());
    else
        failure.format("Iniciando o serviço de VPN: não foi possível executar \"%s\"", command.c_str());
    return false;
}

enum class Ending { Success, Failure, Restart };

Ending runSteps(TSetupForm& form, const SetupEnvironment& env, RcString& text) {
    form.stepStarted(TSetupForm::Step2Label);
    switch (installDriverStep(text, env)) {
    case 1: return Ending::Restart;
    case 2: return Ending::Failure;
    default: break;
    }
    form.stepDone(TSetupForm::Step2Label, TSetupForm::Step2Ok);
    form.stepStarted(TSetupForm::Step3Label);

    clearServiceConfiguration();
    writeUserBase(text);
    if (!text.isEmpty()) return Ending::Failure;
    if (!installRootCertificate(text, "cacert2.cer")) return Ending::Failure;
    form.stepDone(TSetupForm::Step3Label, TSetupForm::Step3Ok);
    form.stepStarted(TSetupForm::Step4Label);

    if (!runServiceVerb("uninstall", text) || !runServiceVerb("start", text)) return Ending::Failure;
    for (int i = 0; i < env.settleSeconds; ++i) ::Sleep(1000);
    if (!serviceRunning()) {
        text = "Iniciando o serviço de VPN: o serviço da Corvane VPN não está em execução";
        return Ending::Failure;
    }
    form.stepDone(TSetupForm::Step4Label, 0);
    return Ending::Success;
}

// Windows runs the program again with "/setup" at the next logon.
bool rememberSetupAfterRestart() {
    RegistryKey key;
    key.setRoot(HKEY_CURRENT_USER);
    if (!key.open("\\Software\\Microsoft\\Windows\\CurrentVersion\\RunOnce", true, true)) return false;
    const RcString path = programPath();
    // Quoted, as the service's own command line is: a path with blanks would otherwise
    // be read as a shorter program and its arguments.
    return !path.isEmpty() && key.writeString("INST_VPN", RcString("\"") + path + "\" /setup");
}

}  // namespace

int installDriverStep(RcString& message, const SetupEnvironment& environment) {
    message.clear();
    const int version = getWindowsVersion(winver::Rules::Tray);
    if (driverAction(version, RcString()) == DriverAction::Fail) return 2;
    RcString state;
    if (!driverTool(environment, DriverToolCommand::kVerify, state)) state.clear();   // a failed query: none installed
    switch (driverAction(version, state)) {
    case DriverAction::Fail:
        return 2;
    case DriverAction::Install:
        if (!driverTool(environment, DriverToolCommand::kInstall, message)) return 2;
        break;
    case DriverAction::KeepNew:
        break;
    case DriverAction::RemoveOld:
        return driverTool(environment, DriverToolCommand::kUninstall, message) ? 1 : 2;
    }
    message.clear();
    const RcString dir = currentDirectory();
    RcString ignored;
    // The rule is only as good as the system's firewall tool: its outcome is not looked at.
    (void)runAndCapture(firewallDeleteCommand().c_str(), ignored);
    (void)runAndCapture(firewallAddCommand(dir.c_str()).c_str(), ignored);
    return 0;
}

void restartWindows() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) return;
    UniqueHandle owner(token);
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!::LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid)) return;
    // AdjustTokenPrivileges succeeds without the privilege: only the last error tells.
    if (!::AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) || ::GetLastError() != ERROR_SUCCESS)
        return;
    ::ExitWindowsEx(EWX_REBOOT, 0);
}

bool runFirstSetup(TSetupForm& form, const SetupEnvironment& environment) {
    form.show();
    ::UpdateWindow(form.handle());
    RcString text;
    bool result = false;
    switch (runSteps(form, environment, text)) {
    case Ending::Success:
        result = true;
        break;
    case Ending::Failure:
        ui::messageBox(form.handle(), text.c_str(), kSetupFailedCaption, MB_OK | MB_ICONERROR);
        break;
    case Ending::Restart:
        if (!rememberSetupAfterRestart()) {
            // Without it the restart would not bring the setup back, as the question promises.
            ui::messageBox(form.handle(), "Não foi possível registrar a configuração da VPN para depois do reinício",
                           kSetupFailedCaption, MB_OK | MB_ICONERROR);
            break;
        }
        if (ui::messageBox(form.handle(), kRestartQuestion, kRestartCaption, MB_YESNO | MB_ICONWARNING) == IDYES) {
            if (environment.restartWindows)
                environment.restartWindows();
            else
                restartWindows();
        }
        break;
    }
    form.close();
    return result;
}
