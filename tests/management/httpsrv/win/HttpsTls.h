// TLS of the HTTP server's tests: both ends over the stand-in security table (Wine has no
// server side of Schannel). Kept apart from the service headers: the provider's headers
// declare names that clash with them.
#pragma once

#include <functional>
#include <memory>
#include <string>

namespace httptest {

// The table in place of the provider, and the TCP services' server contexts made by the
// TLS module, for the life of the object.
class TlsOverTable {
public:
    TlsOverTable();
    ~TlsOverTable();
    TlsOverTable(const TlsOverTable&) = delete;
    TlsOverTable& operator=(const TlsOverTable&) = delete;
    // The server certificate of the tests (a PFX file without a password).
    static std::string serverPfx();

private:
    struct Installed;
    std::unique_ptr<Installed> installed_;
};

// A TLS client over the table: connects, runs the handshake, sends `raw` as plaintext and
// reads plaintext until the server closes. False with the reason when the handshake
// fails.
bool tlsExchange(int port, const std::string& raw, std::string& reply, std::string& error);
// The same client, which runs `whileUnread` after sending `raw` and reads nothing
// meanwhile, then closes.
bool tlsSendThen(int port, const std::string& raw, const std::function<void()>& whileUnread, std::string& error);

}  // namespace httptest
