#include "tray/mainwin/win/TrayLaterSteps.h"

void createMessageWindow(HWND) {}

void showMessageWindow() {}

void createSetupForm(HWND) {}

bool runFirstRunSetup() { return false; }

void removeAutostartAndService(const char*) {}
