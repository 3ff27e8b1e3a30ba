/*
 * Builds the first-run setup's progress window from a fixed layout of labels. Each step has a
 * label with an arrow before it, and steps 2 and 3 also have an OK label that stays hidden until
 * stepDone shows it. create removes the system menu and makes a bold copy of the default GUI font.
 * stepStarted makes a step's label bold and stepDone sets it back, and both repaint at once
 * because the steps block this thread.
 */
#include "tray/setup/win/SetupForm.h"

const char* const kSetupFormClass = "TSetupForm";

namespace {

using ui::ControlKind;
using S = TSetupForm;

const ui::ControlSpec kLayout[] = {
    {S::Label1, ControlKind::Label, "Configurando seu computador...", 16, 14, 300, 18},
    {S::Arrow2, ControlKind::Label, ">", 24, 44, 12, 18},
    {S::Step2Label, ControlKind::Label, "Instalando os drivers", 40, 44, 220, 18},
    {S::Step2Ok, ControlKind::Label, "OK", 268, 44, 30, 18},
    {S::Arrow3, ControlKind::Label, ">", 24, 68, 12, 18},
    {S::Step3Label, ControlKind::Label, "Configurando serviço", 40, 68, 220, 18},
    {S::Step3Ok, ControlKind::Label, "OK", 268, 68, 30, 18},
    {S::Arrow4, ControlKind::Label, ">", 24, 92, 12, 18},
    {S::Step4Label, ControlKind::Label, "Iniciando o serviço de VPN", 40, 92, 220, 18},
};

}  // namespace

TSetupForm::TSetupForm() : Form(kSetupFormClass, "Corvane VPN", 320, 126) {}

TSetupForm::~TSetupForm() {
    // Only the bold font is deleted, because the stock default font is shared.
    if (boldFont_) ::DeleteObject(boldFont_);
}

bool TSetupForm::create(HWND owner) {
    if (!Form::create(kLayout, owner)) return false;
    HWND h = handle();
    // No border icons: no system menu in the caption.
    ::SetWindowLongPtrA(h, GWL_STYLE, ::GetWindowLongPtrA(h, GWL_STYLE) & ~static_cast<LONG_PTR>(WS_SYSMENU));
    ::SetWindowPos(h, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
    LOGFONTA font{};
    if (!::GetObjectA(::GetStockObject(DEFAULT_GUI_FONT), sizeof font, &font)) return false;
    font.lfWeight = FW_BOLD;
    boldFont_ = ::CreateFontIndirectA(&font);
    if (!boldFont_) return false;
    // The OK labels start hidden; stepDone shows each one as its step ends.
    control(Step2Ok).setVisible(false);
    control(Step3Ok).setVisible(false);
    return true;
}

void TSetupForm::setBold(int label, bool bold) {
    HFONT font = bold ? boldFont_ : static_cast<HFONT>(::GetStockObject(DEFAULT_GUI_FONT));
    ::SendMessageA(control(label).handle(), WM_SETFONT, reinterpret_cast<WPARAM>(font), TRUE);
}

bool TSetupForm::isBold(int label) const {
    // The handle comparison works because setBold always assigns boldFont_ itself. A null
    // boldFont_, before or after a failed create, reads as not bold.
    return boldFont_ &&
           reinterpret_cast<HFONT>(::SendMessageA(control(label).handle(), WM_GETFONT, 0, 0)) == boldFont_;
}

void TSetupForm::stepStarted(int label) {
    setBold(label, true);
    // The step blocks this thread: the form is painted now or not until it ends.
    ::UpdateWindow(handle());
}

void TSetupForm::stepDone(int label, int okLabel) {
    setBold(label, false);
    // Zero means the step has no OK label, as runSteps passes for the last step.
    if (okLabel) control(okLabel).setVisible(true);
    ::UpdateWindow(handle());
}
