// The connection dialog with its real controls, driven by messages from inside its modal
// loop (under Xvfb).
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/win/GuiTestKit.h"
#include "tray/connform/win/ConnectionForm.h"

using guitest::BoxRecorder;
using guitest::DuringModal;
using F = TConnectionForm;

namespace {

// Cancels the form's modal loop after `ms` unless destroyed first.
class CancelLater {
public:
    // Target and flag are statics shared by every instance, so only one can be pending at a time,
    // and each construction resets the flag. The thread timer's tick is delivered through the
    // modal loop running on this thread.
    CancelLater(TConnectionForm& form, UINT ms) {
        target() = &form;
        fired() = false;
        id_ = ::SetTimer(nullptr, 0, ms, &CancelLater::fire);
    }
    ~CancelLater() {
        // Killing the timer and clearing the target keep a late tick from touching a form that has
        // since been destroyed.
        if (id_) ::KillTimer(nullptr, id_);
        target() = nullptr;
    }
    static bool& fired() {
        static bool f = false;
        return f;
    }

private:
    // Kept in a static because a timer procedure set without a window gets no pointer back to the
    // instance.
    static TConnectionForm*& target() {
        static TConnectionForm* t = nullptr;
        return t;
    }
    static void CALLBACK fire(HWND, UINT, UINT_PTR id, DWORD) {
        ::KillTimer(nullptr, id);
        if (!target()) return;
        fired() = true;
        // Ends the modal loop as Cancel would, so editConnection returns instead of hanging the
        // test.
        target()->setModalResult(ui::kModalCancel);
    }
    UINT_PTR id_ = 0;
};

class ConnectionDialog : public ::testing::Test {
protected:
    // Each test starts with a freshly created form, and a failed create stops the test.
    void SetUp() override { ASSERT_TRUE(form.create()); }

    HWND item(int id) { return form.control(id).handle(); }
    void click(int id) { ::SendMessageA(item(id), BM_CLICK, 0, 0); }
    void type(int id, const char* text) { ::SendMessageA(item(id), WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text)); }
    std::string text(int id) { return form.control(id).text().c_str(); }

    // Runs the dialog on `p`; `inside` acts in the dialog, then OK is pressed.
    int editThenOk(VpnSslClientParams& p, std::function<void()> inside) {
        // DuringModal runs the lambda from inside the modal loop that editConnection starts, and
        // the OK click ends that loop with result 1.
        DuringModal during([this, inside] {
            if (inside) inside();
            click(F::OkBut);
        });
        return form.editConnection(p);
    }

    static void stored(VpnSslClientParams& p) {
        p.server = "vpn.exemplo.com.br";
        p.userName = "maria";
        p.password = "segredo";
        p.savePass = true;
        p.port = 8443;
        p.proxyIp = 0x0a01a8c0;   // 192.168.1.10
        p.proxyPort = 3128;
        p.isGateway = true;
        p.localIf = 5;
        p.localMask = 6;
    }

    TConnectionForm form;
    BoxRecorder boxes;
};

// The real password is never shown; the placeholder stands in for it. OK with the placeholder
// untouched keeps the stored password.
TEST_F(ConnectionDialog, StoredPasswordPlaceholderSurvivesOk) {
    VpnSslClientParams p;
    stored(p);
    std::string shown, caption;
    bool passwordEnabled = false;
    ASSERT_EQ(1, editThenOk(p, [&] {
        shown = text(F::SenhaEdit);
        caption = form.caption().c_str();
        passwordEnabled = form.control(F::SenhaEdit).enabled();
    }));
    EXPECT_EQ("$458$q.tRoCa$$", shown);
    EXPECT_TRUE(passwordEnabled);
    EXPECT_EQ("Dados de 'vpn.exemplo.com.br'", caption);
    EXPECT_STREQ("segredo", p.password.c_str());
    EXPECT_TRUE(p.savePass);
    EXPECT_EQ(8443, p.port);
    EXPECT_EQ(0x0a01a8c0u, p.proxyIp);
    EXPECT_EQ(3128, p.proxyPort);
    // OK resets the gateway and local interface fields even though the dialog never touched them.
    EXPECT_FALSE(p.isGateway);
    EXPECT_EQ(0u, p.localIf);
    EXPECT_EQ(0u, p.localMask);
    EXPECT_TRUE(boxes.boxes.empty());
}

// An empty record is titled as a new connection. The port "12x" is read from its leading digits as
// 12.
TEST_F(ConnectionDialog, NewConnectionTakesTheTypedFields) {
    VpnSslClientParams p;
    std::string caption;
    ASSERT_EQ(1, editThenOk(p, [&] {
        caption = form.caption().c_str();
        type(F::ServidorEdit, "novo.exemplo");
        type(F::UsuarioEdit, "jose");
        type(F::SenhaEdit, "abc123");
        type(F::PortaEdit, "12x");
        click(F::ConectarCheck);   // was checked (AUTO_START 1): now off
        // The options are opened first so that the proxy controls can be used.
        click(F::SkinButton3);
        click(F::ProxyUsarCheck);
        type(F::ProxyIpEdit, "010.001.000.255");
        type(F::ProxyPortaEdit, "8081");
    }));
    EXPECT_EQ("Dados de 'nova conexão'", caption);
    EXPECT_STREQ("novo.exemplo", p.server.c_str());
    EXPECT_STREQ("jose", p.userName.c_str());
    EXPECT_STREQ("abc123", p.password.c_str());
    EXPECT_EQ(12, p.port);
    EXPECT_EQ(0, p.autoStart);
    EXPECT_TRUE(p.useProxy);
    EXPECT_EQ(0xff00010au, p.proxyIp);   // 10.1.0.255
    EXPECT_EQ(8081, p.proxyPort);
}

// Cancel returns 2 and copies nothing back; even the gateway flag that OK would reset stays set.
TEST_F(ConnectionDialog, CancelLeavesTheRecordAlone) {
    VpnSslClientParams p;
    stored(p);
    DuringModal during([this] {
        type(F::ServidorEdit, "outro");
        click(F::CancelarBut);
    });
    EXPECT_EQ(2, form.editConnection(p));
    EXPECT_STREQ("vpn.exemplo.com.br", p.server.c_str());
    EXPECT_TRUE(p.isGateway);
}

// Unchecking remember clears and disables the password box. OK then stores the forgotten-password
// marker with savePass off, and shows no warning because no password was typed.
TEST_F(ConnectionDialog, UncheckingRememberStoresTheMarker) {
    VpnSslClientParams p;
    stored(p);
    bool enabledAfter = true;
    std::string textAfter = "x";
    ASSERT_EQ(1, editThenOk(p, [&] {
        click(F::LembrarSenhaCheck);
        enabledAfter = form.control(F::SenhaEdit).enabled();
        textAfter = text(F::SenhaEdit);
    }));
    EXPECT_FALSE(enabledAfter);
    EXPECT_EQ("", textAfter);
    EXPECT_FALSE(p.savePass);
    EXPECT_STREQ("dudovi", p.password.c_str());
    EXPECT_TRUE(boxes.boxes.empty());
}

// A password typed after unchecking remember brings one warning box, and the typed text is still
// replaced by the marker.
TEST_F(ConnectionDialog, PasswordLeftInAnUncheckedRememberBoxIsWarnedAbout) {
    VpnSslClientParams p;
    stored(p);
    ASSERT_EQ(1, editThenOk(p, [&] {
        click(F::LembrarSenhaCheck);
        type(F::SenhaEdit, "digitada");
    }));
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("A senha não será guardada", boxes.boxes[0].text);
    EXPECT_EQ("Atenção", boxes.boxes[0].caption);
    EXPECT_STREQ("dudovi", p.password.c_str());
}

TEST_F(ConnectionDialog, InvalidProxyAddressRestoresThePreviousText) {
    VpnSslClientParams p;
    stored(p);
    p.useProxy = true;
    std::string before, after;
    ASSERT_EQ(1, editThenOk(p, [&] {
        click(F::SkinButton3);
        // Focusing first makes the current text the one restored. Moving focus to the port box is
        // what triggers the check of the typed address.
        form.control(F::ProxyIpEdit).focus();
        before = text(F::ProxyIpEdit);
        type(F::ProxyIpEdit, "300.1.1.1");
        form.control(F::ProxyPortaEdit).focus();
        after = text(F::ProxyIpEdit);
    }));
    EXPECT_EQ("192.168.1.10", before);
    EXPECT_EQ("192.168.1.10", after);
    ASSERT_EQ(1u, boxes.boxes.size());
    EXPECT_EQ("Formato de endereço IP inválido", boxes.boxes[0].text);
    EXPECT_EQ("Erro", boxes.boxes[0].caption);
    EXPECT_EQ(0x0a01a8c0u, p.proxyIp);
}

TEST_F(ConnectionDialog, OptionsOpenAndCloseWithTheirButtons) {
    // Checked straight after create, outside any modal loop. Opening the options widens the form
    // to its designed width and disables the opening button until SkinButton4 closes them.
    EXPECT_EQ(F::kCollapsedWidth, form.clientWidth());
    click(F::SkinButton3);
    EXPECT_EQ(F::kDesignedWidth, form.clientWidth());
    EXPECT_FALSE(form.control(F::SkinButton3).enabled());
    EXPECT_TRUE(form.control(F::GroupBox1).enabled());
    click(F::SkinButton4);
    EXPECT_EQ(F::kCollapsedWidth, form.clientWidth());
    EXPECT_TRUE(form.control(F::SkinButton3).enabled());
    EXPECT_FALSE(form.control(F::GroupBox2).enabled());
}

// The reduced prompt shows the given server in a disabled box and hides remember, autostart and
// the options. Only the password is edited.
TEST_F(ConnectionDialog, ReducedFormAsksOnlyUserAndPassword) {
    LoginParams login;
    login.login = "maria";
    bool serverEnabled = true, rememberVisible = true, autoVisible = true, optionsVisible = true;
    bool passwordEnabled = false;
    std::string server, user;
    DuringModal during([&] {
        serverEnabled = form.control(F::ServidorEdit).enabled();
        server = text(F::ServidorEdit);
        user = text(F::UsuarioEdit);
        rememberVisible = form.control(F::LembrarSenhaCheck).visible();
        autoVisible = form.control(F::ConectarCheck).visible();
        optionsVisible = form.control(F::SkinButton3).visible();
        passwordEnabled = form.control(F::SenhaEdit).enabled();
        type(F::SenhaEdit, "pw1");
        click(F::OkBut);
    });
    ASSERT_EQ(1, form.askCredentials("vpn.exemplo.com.br", login));
    EXPECT_FALSE(serverEnabled);
    EXPECT_EQ("vpn.exemplo.com.br", server);
    EXPECT_EQ("maria", user);
    EXPECT_FALSE(rememberVisible);
    EXPECT_FALSE(autoVisible);
    EXPECT_FALSE(optionsVisible);
    EXPECT_TRUE(passwordEnabled);
    EXPECT_STREQ("maria", login.login.c_str());
    EXPECT_STREQ("pw1", login.password.c_str());
    EXPECT_TRUE(boxes.boxes.empty());   // no "not remembered" warning here

    // The full dialog afterwards has its boxes back.
    VpnSslClientParams p;
    // The full dialog afterwards has the remember box back, so the reduced prompt's hiding does
    // not last.
    bool rememberBack = false;
    ASSERT_EQ(1, editThenOk(p, [&] { rememberBack = form.control(F::LembrarSenhaCheck).visible(); }));
    EXPECT_TRUE(rememberBack);
}

// Each button's text fits inside it with room for its frame, and the buttons of the
// collapsed dialog keep the dialog's left margin from its right edge.
TEST_F(ConnectionDialog, ButtonTextsFitAndTheButtonsKeepClearOfTheEdge) {
    const int kMargin = 16;   // as on the left
    for (int id : {F::OkBut, F::CancelarBut, F::SkinButton3, F::SkinButton4}) {
        HWND button = item(id);
        const std::string caption = text(id);
        SCOPED_TRACE(caption);
        RECT r{};
        ASSERT_TRUE(::GetWindowRect(button, &r));
        ::MapWindowPoints(nullptr, form.handle(), reinterpret_cast<POINT*>(&r), 2);
        HDC dc = ::GetDC(button);
        // Measures in the button's own font, which is the font it draws its caption with.
        HGDIOBJ old = ::SelectObject(dc, reinterpret_cast<HFONT>(::SendMessageA(button, WM_GETFONT, 0, 0)));
        SIZE extent{};
        ASSERT_TRUE(::GetTextExtentPoint32A(dc, caption.c_str(), static_cast<int>(caption.size()), &extent));
        ::SelectObject(dc, old);
        ::ReleaseDC(button, dc);
        // Leaves 12 px for the frame; a caption 40 px wide needs a button at least 52 px wide.
        EXPECT_LE(extent.cx + 12, r.right - r.left) << "text " << extent.cx << " px";
        // SkinButton4 is measured only for its text, not against the collapsed edge.
        if (id != F::SkinButton4) {
            EXPECT_LE(r.right, F::kCollapsedWidth - kMargin);
        }
    }
}

// After an edit of one connection, the credentials prompt of another names that other
// server and hides the port with the options; the next edit shows the port again.
TEST_F(ConnectionDialog, CredentialsPromptNamesItsServerAndHidesThePort) {
    // A cancelled edit of another server comes first, so the prompt must not reuse that edit's
    // caption or layout.
    VpnSslClientParams edited;
    stored(edited);
    edited.server = "vpn2.exemplo";
    {
        DuringModal during([this] { click(F::CancelarBut); });
        ASSERT_EQ(2, form.editConnection(edited));
    }
    LoginParams login;
    login.login = "cris";
    std::string caption;
    bool portShown = true, portLabelShown = true, userShown = false, passwordShown = false;
    bool saved = false;
    {
        DuringModal during([&] {
            caption = form.caption().c_str();
            portShown = form.control(F::PortaEdit).visible();
            portLabelShown = form.control(F::PortaLabel).visible();
            userShown = form.control(F::UsuarioEdit).visible();
            passwordShown = form.control(F::SenhaEdit).visible();
            type(F::SenhaEdit, "pw3");
            // The picture is taken while the prompt is open, from inside its modal loop.
            saved = guitest::saveWindowPicture(form.handle(), guitest::pictureFolder(CV_BINARY_DIR) +
                                                                  "\\credentials_prompt.bmp");
            click(F::OkBut);
        });
        ASSERT_EQ(1, form.askCredentials("vpn3.exemplo", login));
    }
    EXPECT_EQ("Dados de 'vpn3.exemplo'", caption);
    EXPECT_FALSE(portShown);
    EXPECT_FALSE(portLabelShown);
    EXPECT_TRUE(userShown);
    EXPECT_TRUE(passwordShown);
    EXPECT_TRUE(saved);
    EXPECT_STREQ("pw3", login.password.c_str());

    // The next full edit shows the port box again, filled from the record's 8443.
    VpnSslClientParams next;
    stored(next);
    bool portBack = false, portLabelBack = false;
    std::string portText;
    ASSERT_EQ(1, editThenOk(next, [&] {
        portBack = form.control(F::PortaEdit).visible();
        portLabelBack = form.control(F::PortaLabel).visible();
        portText = text(F::PortaEdit);
    }));
    EXPECT_TRUE(portBack);
    EXPECT_TRUE(portLabelBack);
    EXPECT_EQ("8443", portText);
}

// Enter in a box presses OK, Esc presses Cancel, as in any dialog.
TEST_F(ConnectionDialog, EnterPressesOkAndEscapeCancels) {
    struct Case {
        WPARAM key;
        int result;
        const char* server;   // the record's server afterwards
    };
    const Case cases[] = {{VK_RETURN, 1, "digitado.exemplo"}, {VK_ESCAPE, 2, "vpn.exemplo.com.br"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        VpnSslClientParams p;
        stored(p);
        // The key messages are posted rather than sent, so they pass through the modal loop's
        // queue. The key-up lParam sets the previous-state and transition bits of a release.
        DuringModal during([&] {
            type(F::ServidorEdit, "digitado.exemplo");
            ::PostMessageA(item(F::ServidorEdit), WM_KEYDOWN, c.key, 1);
            ::PostMessageA(item(F::ServidorEdit), WM_KEYUP, c.key, 0xC0000001);
        });
        // A dialog that the key did not close would hold the test: it is cancelled later.
        CancelLater fallback(form, 3000);
        EXPECT_EQ(c.result, form.editConnection(p));
        // The fallback not firing shows that the key itself closed the dialog, with OK keeping the
        // typed server and Cancel keeping the stored one.
        EXPECT_FALSE(fallback.fired());
        EXPECT_STREQ(c.server, p.server.c_str());
    }
}

TEST_F(ConnectionDialog, PictureOfTheDialogIsSaved) {
    VpnSslClientParams p;
    stored(p);
    bool saved = false, savedCollapsed = false;
    // Pictures of both the collapsed and the opened dialog go into the folder under the build
    // directory.
    ASSERT_EQ(1, editThenOk(p, [&] {
        savedCollapsed = guitest::saveWindowPicture(form.handle(), guitest::pictureFolder(CV_BINARY_DIR) +
                                                                       "\\connection_dialog_collapsed.bmp");
        click(F::SkinButton3);
        saved = guitest::saveWindowPicture(form.handle(), guitest::pictureFolder(CV_BINARY_DIR) +
                                                              "\\connection_dialog.bmp");
    }));
    EXPECT_TRUE(savedCollapsed);
    EXPECT_TRUE(saved);
}

}  // namespace
