/*
 * Runs the one connection dialog in two shapes. In the first, editConnection fills every box from
 * a connection record and runEdit copies the boxes back on OK. In the second, askCredentials hides
 * the remember, autostart, port and options controls and returns only the user and password. The
 * form starts collapsed: SkinButton3 widens it to show the proxy and access-control groups,
 * SkinButton4 narrows it, and each disables itself and enables the other. Because one object
 * serves both shapes, each entry point first collapses the form and then resets the visibility and
 * enabling it relies on.
 */
#include "tray/connform/win/ConnectionForm.h"

#include "core/codec/DottedAddress.h"
#include "tray/connform/ConnectionFields.h"
#include "ui/widgets/win/MessageBox.h"

namespace {

using ui::ControlKind;
using F = TConnectionForm;

// Entries whose horizontal position is 316 or more (both group boxes, their controls and
// SkinButton4) lie right of kCollapsedWidth (309), so only the widened form shows them.
const ui::ControlSpec kLayout[] = {
    {F::ServidorLabel, ControlKind::Label, "Servidor", 16, 12, 270, 14},
    {F::ServidorEdit, ControlKind::Edit, "", 16, 28, 277, 21},
    {F::UsuarioLabel, ControlKind::Label, "Usuário", 16, 56, 130, 14},
    {F::UsuarioEdit, ControlKind::Edit, "", 16, 72, 135, 21},
    {F::SenhaLabel, ControlKind::Label, "Senha", 158, 56, 130, 14},
    {F::SenhaEdit, ControlKind::PasswordEdit, "", 158, 72, 135, 21},
    {F::LembrarSenhaCheck, ControlKind::CheckBox, "Lembrar senha", 158, 98, 135, 18},
    {F::ConectarCheck, ControlKind::CheckBox, "Conectar automaticamente quando o computador iniciar",
     16, 124, 285, 30},
    {F::PortaLabel, ControlKind::Label, "Porta do servidor VPN", 16, 162, 135, 14},
    {F::PortaEdit, ControlKind::Edit, "444", 16, 178, 70, 21},
    {F::GroupBox1, ControlKind::GroupBox, "Proxy", 316, 8, 220, 118},
    {F::ProxyUsarCheck, ControlKind::CheckBox, "Acessar através de proxy HTTPS", 326, 28, 200, 18},
    {F::ProxyIpLabel, ControlKind::Label, "Endereço", 326, 52, 100, 14},
    {F::ProxyIpEdit, ControlKind::Edit, "   .   .   .   ", 326, 68, 110, 21},
    {F::ProxyPortaLabel, ControlKind::Label, "Porta", 446, 52, 60, 14},
    {F::ProxyPortaEdit, ControlKind::Edit, "8080", 446, 68, 70, 21},
    {F::GroupBox2, ControlKind::GroupBox, "Controle de acesso", 316, 134, 220, 72},
    {F::PermitirAcessoCheck, ControlKind::CheckBox, "Permitir acesso a este computador", 326, 154, 200, 18},
    {F::VPNLanManagerCheck, ControlKind::CheckBox, "Ativar o browser de rede", 326, 178, 200, 18},
    {F::OkBut, ControlKind::Button, "OK", 16, 218, 66, 26},
    {F::CancelarBut, ControlKind::Button, "Cancelar", 89, 218, 66, 26},
    {F::SkinButton3, ControlKind::Button, "Opções da conexão >>", 162, 218, 131, 26},
    {F::SkinButton4, ControlKind::Button, "Fechar opções", 426, 218, 110, 26},
};

RcString decimalText(int32_t value) {
    RcString t;
    t.format("%d", value);
    return t;
}

RcString captionFor(const RcString& server) {
    RcString title;
    if (!server.isEmpty())
        title.format("Dados de '%s'", server.c_str());
    else
        title = "Dados de 'nova conexão'";
    return title;
}

}  // namespace

TConnectionForm::TConnectionForm()
    : Form("TConnectionForm", "Dados de 'nova conexão'", kDesignedWidth, 256) {}

bool TConnectionForm::create(HWND owner) {
    // SkinButton4Click runs after creation to set the collapsed enabling. ProxyUsarCheckClick
    // makes the proxy boxes follow the check box's initial state.
    if (!Form::create(kLayout, owner)) return false;
    setClientWidth(kCollapsedWidth);
    SkinButton4Click();
    ProxyUsarCheckClick();
    return true;
}

bool TConnectionForm::collapsed() const { return clientWidth() < kDesignedWidth; }

void TConnectionForm::collapseIfWide() {
    if (!collapsed()) SkinButton4Click();
}

int TConnectionForm::editConnection(VpnSslClientParams& p) {
    collapseIfWide();
    // askCredentials may have hidden or disabled these controls on an earlier use of the same
    // object, so they are restored here.
    control(SkinButton3).setVisible(true);
    control(LembrarSenhaCheck).setVisible(true);
    control(ConectarCheck).setVisible(true);
    control(PortaLabel).setVisible(true);
    control(PortaEdit).setVisible(true);
    control(ServidorEdit).setEnabled(true);

    control(ServidorEdit).setText(p.server.c_str());
    control(UsuarioEdit).setText(p.userName.c_str());
    setChecked(LembrarSenhaCheck, p.savePass);
    // The real password never goes into the box. The placeholder stands for it, and runEdit keeps
    // the record's password while the box still holds the placeholder.
    if (p.savePass && !p.password.isEmpty())
        control(SenhaEdit).setText(kStoredPasswordPlaceholder);
    else
        control(SenhaEdit).setText("");
    setChecked(ConectarCheck, p.autoStart != 0);
    control(PortaEdit).setText(decimalText(p.port).c_str());
    setChecked(ProxyUsarCheck, p.useProxy);
    char dotted[16];
    formatDottedAddress(p.proxyIp, dotted);
    control(ProxyIpEdit).setText(dotted);
    control(ProxyPortaEdit).setText(decimalText(p.proxyPort).c_str());

    setCaption(captionFor(p.server).c_str());
    return runEdit(p);
}

int TConnectionForm::editAgain(VpnSslClientParams& p) { return runEdit(p); }

int TConnectionForm::runEdit(VpnSslClientParams& p) {
    // On anything but OK the record is left as it was.
    if (showModal() != ui::kModalOk) return 2;

    p.isGateway = false;
    p.server = text(ServidorEdit);
    p.userName = text(UsuarioEdit);
    const RcString password = text(SenhaEdit);
    if (password != kStoredPasswordPlaceholder) p.password = password;
    p.localIf = 0;
    p.localMask = 0;
    p.autoStart = control(ConectarCheck).checked() ? 1 : 0;
    p.useProxy = control(ProxyUsarCheck).checked();
    // An empty or non-numeric port box gives 0, and a proxy address that does not parse gives
    // 0xffffffff.
    p.port = dialogNumber(text(PortaEdit).c_str());
    p.proxyIp = proxyAddressFromText(text(ProxyIpEdit).c_str());
    p.proxyPort = dialogNumber(text(ProxyPortaEdit).c_str());
    p.savePass = control(LembrarSenhaCheck).checked();
    // An unchecked remember box replaces the password with the marker, even one the user typed.
    if (!p.savePass) p.password = kForgottenPasswordMarker;
    return 1;
}

int TConnectionForm::askCredentials(const char* server, LoginParams& login) {
    collapseIfWide();
    control(SkinButton3).setVisible(false);
    control(LembrarSenhaCheck).setVisible(false);
    // Unchecking the hidden box keeps OkButClick's warning from firing, since that warning needs
    // the box to be visible.
    setChecked(LembrarSenhaCheck, false);
    control(ConectarCheck).setVisible(false);
    // The port is not asked for here: the box would show the previous use's.
    control(PortaLabel).setVisible(false);
    control(PortaEdit).setVisible(false);
    // With the server box disabled, FormShow puts the focus in the user box.
    control(ServidorEdit).setEnabled(false);
    control(ServidorEdit).setText(server);
    setCaption(captionFor(RcString(server)).c_str());
    control(UsuarioEdit).setText(login.login.c_str());
    // The password is what this form asks for: the box stays usable although the hidden
    // remember box is unchecked.
    control(SenhaEdit).setText("");
    control(SenhaEdit).setEnabled(true);
    control(SenhaEdit).setVisible(true);

    // On cancel, login keeps both of its previous values.
    if (showModal() != ui::kModalOk) return 2;
    login.login = text(UsuarioEdit);
    login.password = text(SenhaEdit);
    return 1;
}

void TConnectionForm::SkinButton3Click() {
    setClientWidth(kDesignedWidth);
    control(GroupBox1).setEnabled(true);
    control(GroupBox2).setEnabled(true);
    control(SkinButton4).setEnabled(true);
    control(SkinButton3).setEnabled(false);
}

// Only the button for the opposite action stays enabled, so collapsing twice is not possible from
// the form.
void TConnectionForm::SkinButton4Click() {
    setClientWidth(kCollapsedWidth);
    control(GroupBox1).setEnabled(false);
    control(GroupBox2).setEnabled(false);
    control(SkinButton4).setEnabled(false);
    control(SkinButton3).setEnabled(true);
}

void TConnectionForm::CancelarButClick() { setModalResult(ui::kModalCancel); }

// The text on entry is kept so that an invalid edit can be undone on exit.
void TConnectionForm::ProxyIpEditEnter() { proxyTextOnEnter_ = text(ProxyIpEdit); }

void TConnectionForm::ProxyIpEditExit() {
    if (isProxyAddressText(text(ProxyIpEdit).c_str())) return;
    // The box gets back the text it had on entry, which may itself be the empty mask.
    ui::messageBox(handle(), "Formato de endereço IP inválido", "Erro", MB_OK | MB_ICONWARNING);
    control(ProxyIpEdit).setText(proxyTextOnEnter_.c_str());
}

void TConnectionForm::OkButClick() {
    ui::Control remember = control(LembrarSenhaCheck);
    // The warning only informs: OK still closes the form. Clearing the box when the remember box
    // is unchecked means the warning normally needs the box to have been left unchecked by
    // setChecked rather than by a click.
    if (remember.enabled() && remember.visible() && !remember.checked() && !text(SenhaEdit).isEmpty())
        ui::messageBox(handle(), "A senha não será guardada", "Atenção",
                       MB_OK | MB_ICONWARNING);
    setModalResult(ui::kModalOk);
}

void TConnectionForm::FormShow() {
    if (control(ServidorEdit).enabled())
        control(ServidorEdit).focus();
    else
        control(UsuarioEdit).focus();
}

void TConnectionForm::ProxyUsarCheckClick() {
    const bool on = control(ProxyUsarCheck).checked();
    control(ProxyIpEdit).setEnabled(on);
    control(ProxyPortaEdit).setEnabled(on);
}

void TConnectionForm::LembrarSenhaCheckClick() {
    const bool on = control(LembrarSenhaCheck).checked();
    control(SenhaEdit).setEnabled(on);
    // Clearing the box also removes the placeholder, so runEdit then stores the forgotten marker.
    if (!on) control(SenhaEdit).setText("");
}

LRESULT TConnectionForm::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    // Enter presses OK, as in a dialog whose default button it is.
    if (message == DM_GETDEFID) return MAKELRESULT(OkBut, DC_HASDEFID);
    return Form::handleMessage(message, wParam, lParam);
}

void TConnectionForm::onCommand(int id, int code) {
    switch (id) {
    case SkinButton3: if (code == BN_CLICKED) SkinButton3Click(); break;
    case SkinButton4: if (code == BN_CLICKED) SkinButton4Click(); break;
    case CancelarBut: if (code == BN_CLICKED) CancelarButClick(); break;
    // IDCANCEL is handled whatever the notification code.
    case IDCANCEL: CancelarButClick(); break;   // Esc
    case OkBut: if (code == BN_CLICKED) OkButClick(); break;
    case ProxyUsarCheck: if (code == BN_CLICKED) ProxyUsarCheckClick(); break;
    case LembrarSenhaCheck: if (code == BN_CLICKED) LembrarSenhaCheckClick(); break;
    // The address is checked on focus loss, not on each keystroke.
    case ProxyIpEdit:
        if (code == EN_SETFOCUS) ProxyIpEditEnter();
        if (code == EN_KILLFOCUS) ProxyIpEditExit();
        break;
    default:
        break;
    }
}
