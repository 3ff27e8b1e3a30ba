// TConnectionForm: the modal dialog in which the user enters a VPN connection's data
// (server, user, password, port, proxy), and its reduced form that asks only for the user
// name and password of a connection without a saved password. One object for the whole
// program, reset at the start of each use.
#pragma once

#include "core/records/SmallRecords.h"
#include "ui/widgets/win/Form.h"
#include "vpn/records/VpnRecords.h"

class TConnectionForm : public ui::Form {
public:
    // Control ids.
    enum {
        ServidorLabel = 200, ServidorEdit, UsuarioLabel, UsuarioEdit, SenhaLabel, SenhaEdit,
        LembrarSenhaCheck, ConectarCheck, PortaLabel, PortaEdit,
        GroupBox1, ProxyUsarCheck, ProxyIpLabel, ProxyIpEdit, ProxyPortaLabel, ProxyPortaEdit,
        GroupBox2, PermitirAcessoCheck, VPNLanManagerCheck,
        OkBut, CancelarBut, SkinButton3, SkinButton4,
    };
    static constexpr int kDesignedWidth = 550;
    static constexpr int kCollapsedWidth = 309;

    TConnectionForm();
    // Creates the window (collapsed). False when it could not be made.
    bool create(HWND owner = nullptr);

    // 1 when the user pressed OK (the record updated), 2 otherwise (record unchanged).
    int editConnection(VpnSslClientParams& params);
    // The dialog again with the values it was left with (what the user typed, the typed
    // password included), for a connection the service refused; as editConnection.
    int editAgain(VpnSslClientParams& params);
    // 1 on OK (LOGIN and PASSWORD set from the form), 2 otherwise.
    int askCredentials(const char* server, LoginParams& login);

    // Handlers.
    void SkinButton3Click();
    void SkinButton4Click();
    void CancelarButClick();
    void ProxyIpEditEnter();
    void ProxyIpEditExit();
    void OkButClick();
    void FormShow();
    void ProxyUsarCheckClick();
    void LembrarSenhaCheckClick();

protected:
    void onCommand(int id, int code) override;
    void onShow() override { FormShow(); }
    LRESULT handleMessage(UINT message, WPARAM wParam, LPARAM lParam) override;

private:
    void collapseIfWide();
    int runEdit(VpnSslClientParams& params);
    bool collapsed() const;
    RcString text(int id) const { return control(id).text(); }

    RcString proxyTextOnEnter_;
};
