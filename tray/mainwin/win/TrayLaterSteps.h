// Steps of the tray program that belong to windows and tasks built elsewhere; each says
// what it will do and does nothing yet.
#pragma once

#include <windows.h>

// Creates the message window and its log reader (program entry, after the connection
// dialog). Not built yet: no message window exists.
void createMessageWindow(HWND mainWindow);
// Shows the message window ("Exibir mensagens"). Not built yet: does nothing.
void showMessageWindow();
// Creates the first-run setup form (program entry, last). Not built yet.
void createSetupForm(HWND mainWindow);
// "/setup": prepares the PC and reinstalls and starts the service; true when it
// succeeded. Not built yet: it reports false, so start-up stops there.
bool runFirstRunSetup();
// "uninstall": removes the autostart entry and the service of that name. Not built yet:
// nothing is removed.
void removeAutostartAndService(const char* serviceName);
