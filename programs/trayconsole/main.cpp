// trayconsole: the desktop program in the notification area through which the user
// manages the VPN connections of the local service.
#include <windows.h>

#include <cstdlib>
#include <exception>

#include "core/sys/win/SystemLibraries.h"
#include "tray/connform/win/ConnectionForm.h"
#include "tray/logwin/win/LogWindow.h"
#include "tray/mainwin/win/TrayconsoleForm.h"
#include "tray/setup/win/SetupForm.h"
#include "ui/widgets/win/MessageBox.h"

namespace {

int run() {
    mainConnection().clear();
    TConnectionForm connectionForm;
    TTrayconsoleForm mainForm(connectionForm);
    const char* firstArgument = __argc > 1 ? __argv[1] : "";
    if (!mainForm.create(firstArgument)) {
        ui::messageBox(nullptr, "Não foi possível criar a janela principal", "Erro",
                       MB_OK | MB_ICONERROR);
        return 1;
    }
    if (!connectionForm.create(mainForm.handle())) {
        ui::messageBox(nullptr, "Não foi possível criar a janela de conexão", "Erro",
                       MB_OK | MB_ICONERROR);
        return 1;
    }
    TLogWindow logWindow;
    if (!logWindow.create(mainForm.handle())) {
        ui::messageBox(nullptr, "Não foi possível criar a janela de mensagens", "Erro", MB_OK | MB_ICONERROR);
        return 1;
    }
    mainForm.setLogWindow(&logWindow);
    TSetupForm setupForm;
    if (!setupForm.create()) {
        ui::messageBox(nullptr, "Não foi possível criar a janela de configuração", "Erro", MB_OK | MB_ICONERROR);
        return 1;
    }
    mainForm.setSetupForm(&setupForm);
    return ui::runMessageLoop();
}

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    // Before any library is loaded: none from the working folder or PATH. On a system that
    // allows neither restriction there is no one to tell; the program runs as before.
    const bool restricted = restrictLibrarySearch();
    (void)restricted;
    try {
        return run();
    } catch (const std::exception& e) {
        ui::messageBox(nullptr, e.what(), "trayconsole", MB_OK | MB_ICONERROR);
    } catch (...) {
        ui::messageBox(nullptr, "Erro desconhecido", "trayconsole", MB_OK | MB_ICONERROR);
    }
    return 1;
}
