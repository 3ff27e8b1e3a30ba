/*
 * Runs one TLS connection over Schannel. handshake exchanges tokens with the peer through
 * AcceptSecurityContext or InitializeSecurityContextA until the security context is established.
 * After that, decrypt and encrypt turn records into plaintext and back, working in place in the
 * handler's own buffers. The handler holds a reference to its context for its whole life and
 * relies on that context's credentials. Received bytes live in area_. Bytes that arrive after the
 * last handshake message, or after a decrypted record, are kept there as leftover for the next
 * decrypt. status_ and text_ hold the outcome of the last operation.
 */
#include "core/tls/win/CorvaneSslHandlerSchannel.h"

#include <schannel.h>

#include <cstring>

#include "core/net/win/AbSocket.h"
#include "core/tls/ConnectionText.h"
#include "core/tls/TlsStatus.h"
#include "core/tls/win/ChainVerify.h"
#include "core/tls/win/CorvaneCertificate.h"
#include "core/tls/win/SecurityInterface.h"
#include "core/tls/win/TlsWireSocket.h"

namespace {

// TLS record content types (first byte of a record).
constexpr unsigned char kAlertRecord = 0x15;

}  // namespace

CorvaneSslHandlerSchannel::CorvaneSslHandlerSchannel(CorvaneSslContextSchannel* context)
    : context_(context) {
    // The reference keeps the context, and with it the credentials handle, alive while this
    // handler uses it; the destructor releases it.
    context_->addRef();
    SecInvalidateHandle(&securityContext_);
}

CorvaneSslHandlerSchannel::~CorvaneSslHandlerSchannel() {
    deleteSecurityContext();
    context_->release();
}

void CorvaneSslHandlerSchannel::deleteSecurityContext() {
    if (!hasContext_) return;
    // Without the function table the handle is only forgotten; hasContext_ guards against deleting
    // it twice.
    if (PSecurityFunctionTableA sf = securityInterface()) sf->DeleteSecurityContext(&securityContext_);
    SecInvalidateHandle(&securityContext_);
    hasContext_ = false;
}

bool CorvaneSslHandlerSchannel::closeContext() {
    deleteSecurityContext();
    return true;
}

bool CorvaneSslHandlerSchannel::sendToken(AbSocket& socket, const char* data, int length) {
    return writeTlsOutput(socket, data, length);
}

bool CorvaneSslHandlerSchannel::handshake(AbSocket& socket, const char* serverName) {
    PSecurityFunctionTableA sf = securityInterface();
    if (!sf) {
        status_ = tlsstatus::kInternalError;
        text_.format("Erro %lx em AcceptSecurityContext", (unsigned long)status_);
        return false;
    }
    // Credentials are acquired here, without a certificate, if the context has none yet. On
    // failure text_ already holds the context's error text.
    if (uint32_t r = context_->ensureCredentials(&text_)) {
        status_ = r;
        return false;
    }
    const bool server = context_->isServer();
    // A repeated handshake starts from a fresh security context and an empty receive area.
    deleteSecurityContext();
    area_.clear();
    peerClosed_ = false;

    SECURITY_STATUS st = SEC_I_CONTINUE_NEEDED;
    bool firstRound = true;
    bool readAnything = false;
    bool skipRead = false;
    while (st == SEC_I_CONTINUE_NEEDED || st == SEC_E_INCOMPLETE_MESSAGE ||
           st == SEC_I_INCOMPLETE_CREDENTIALS) {
        // A client speaks first: its first call has no input and only produces a ClientHello to
        // send. A server reads before its first call.
        const bool clientFirst = firstRound && !server;
        // Input is read only when nothing is buffered or Schannel asked for more. After an
        // incomplete message, new bytes are appended after the ones already held.
        if (!clientFirst && !skipRead &&
            (area_.received() == 0 || st == SEC_E_INCOMPLETE_MESSAGE)) {
            char* space = nullptr;
            int room = area_.handshakeSpace(&space);
            int r = room > 0 ? readTlsInput(socket, space, room) : -1;
            if (r < 1) {
                // A full area, where room is 0, is reported as WSAEMSGSIZE rather than as a socket
                // error.
                int error = room > 0 ? ::WSAGetLastError() : WSAEMSGSIZE;
                text_.format("recv retornou erro %d", error);
                // A connection that closes or fails before any handshake byte arrives gets its own
                // status, kept apart from a failure in the middle of the exchange.
                if (!readAnything) status_ = tlsstatus::kNoHandshakeData;
                else status_ = uint32_t(st);
                deleteSecurityContext();
                return false;
            }
            area_.addReceived(r);
            readAnything = true;
        }
        skipRead = false;

        SecBuffer in[2];
        in[0].BufferType = SECBUFFER_TOKEN;
        in[0].pvBuffer = area_.begin();
        in[0].cbBuffer = unsigned(area_.received());
        in[1].BufferType = SECBUFFER_EMPTY;
        in[1].pvBuffer = nullptr;
        in[1].cbBuffer = 0;
        SecBufferDesc inDesc = {SECBUFFER_VERSION, 2, in};
        SecBuffer out[1];
        out[0].BufferType = SECBUFFER_TOKEN;
        out[0].pvBuffer = nullptr;
        out[0].cbBuffer = 0;
        SecBufferDesc outDesc = {SECBUFFER_VERSION, 1, out};
        unsigned long attributes = 0;
        TimeStamp expiry;
        // The first call passes no existing context and receives the new handle in
        // securityContext_. Later calls pass that handle back and get no new one.
        const bool fresh = !hasContext_;
        if (server) {
            st = sf->AcceptSecurityContext(context_->credentials(), fresh ? nullptr : &securityContext_,
                                           &inDesc, kServerRequest, SECURITY_NATIVE_DREP,
                                           fresh ? &securityContext_ : nullptr, &outDesc,
                                           &attributes, &expiry);
        } else {
            st = sf->InitializeSecurityContextA(
                context_->credentials(), fresh ? nullptr : &securityContext_,
                const_cast<char*>(serverName), kClientRequest, 0, SECURITY_NATIVE_DREP,
                clientFirst ? nullptr : &inDesc, 0, fresh ? &securityContext_ : nullptr,
                &outDesc, &attributes, &expiry);
        }
        if (fresh) hasContext_ = SecIsValidHandle(&securityContext_);
        firstRound = false;

        const unsigned long extendedError = server ? ASC_RET_EXTENDED_ERROR : ISC_RET_EXTENDED_ERROR;
        // Besides normal progress, a failure flagged with the extended-error attribute can still
        // carry a token, such as an alert, and that token is sent to the peer.
        if ((st == SEC_E_OK || st == SEC_I_CONTINUE_NEEDED ||
             (FAILED(st) && (attributes & extendedError))) &&
            out[0].cbBuffer != 0 && out[0].pvBuffer != nullptr) {
            bool sent = sendToken(socket, static_cast<const char*>(out[0].pvBuffer),
                                  int(out[0].cbBuffer));
            // The output token is freed whether or not the send worked, and also when it is not
            // sent at all.
            sf->FreeContextBuffer(out[0].pvBuffer);
            if (!sent) {
                int error = ::WSAGetLastError();
                deleteSecurityContext();
                status_ = uint32_t(st);
                text_.format("SSPInegotiate: erro %d em send", error);
                return false;
            }
        } else if (out[0].pvBuffer) {
            sf->FreeContextBuffer(out[0].pvBuffer);
        }

        // The buffered bytes are kept, and the next pass reads more behind them.
        if (st == SEC_E_INCOMPLETE_MESSAGE) continue;
        if (st == SEC_I_INCOMPLETE_CREDENTIALS) {
            // No certificate of ours to offer: the same input goes in again, unread.
            skipRead = true;
            continue;
        }
        // When Schannel reports trailing bytes it did not consume, only those bytes are kept, so
        // the next call sees them first. Otherwise everything was consumed.
        if (in[1].BufferType == SECBUFFER_EXTRA && in[1].cbBuffer > 0) {
            // The start of the next message (or record) came with this one.
            area_.keepLast(int(in[1].cbBuffer));
        } else if (!FAILED(st)) {
            area_.clear();
        }
        if (FAILED(st)) {
            status_ = uint32_t(st);
            text_.format("Erro %lx em AcceptSecurityContext", (unsigned long)st);
            deleteSecurityContext();
            return false;
        }
    }
    status_ = uint32_t(st);
    // The loop also stops on success codes other than SEC_E_OK, and those are treated as failures
    // too.
    if (st != SEC_E_OK) {
        text_.format("Erro %lx em AcceptSecurityContext", (unsigned long)st);
        deleteSecurityContext();
        return false;
    }
    // The stream sizes found here give the header, trailer and maximum message size that encrypt
    // uses.
    SECURITY_STATUS q = sf->QueryContextAttributesA(&securityContext_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
    if (q != SEC_E_OK) {
        status_ = uint32_t(q);
        text_.format("Erro %lx em QueryContextAttributes", (unsigned long)q);
        deleteSecurityContext();
        return false;
    }
    // Bytes that followed the handshake belong to the first record.
    area_.leftoverFromLast(area_.received());
    describeConnection();
    return true;
}

void CorvaneSslHandlerSchannel::describeConnection() {
    // This failure text stays if the query fails. On success text_ holds the connection
    // description instead of an error.
    text_ = "Erro lendo parâmetros de conexão";
    PSecurityFunctionTableA sf = securityInterface();
    SecPkgContext_ConnectionInfo info;
    ZeroMemory(&info, sizeof info);
    if (!sf || sf->QueryContextAttributesA(&securityContext_, SECPKG_ATTR_CONNECTION_INFO, &info) !=
                   SEC_E_OK)
        return;
    TlsConnectionInfo c;
    c.protocol = info.dwProtocol;
    c.cipher = info.aiCipher;
    c.cipherBits = info.dwCipherStrength;
    c.hash = info.aiHash;
    c.hashBits = info.dwHashStrength;
    c.exchange = info.aiExch;
    c.exchangeBits = info.dwExchStrength;
    text_ = describeConnectionText(c);
}

uint32_t CorvaneSslHandlerSchannel::verifyPeer(const char* serverName, uint32_t flags) {
    PCCERT_CONTEXT peer = peerCertificate();
    // peerCertificate has already put the query's status in status_, and that status is returned.
    if (!peer) {
        text_.format("Erro 0x%x lendo certificado do servidor", unsigned(status_));
        return status_;
    }
    status_ = verifyChain(peer, serverName, flags, text_);
    ::CertFreeCertificateContext(peer);
    return status_;
}

PCCERT_CONTEXT CorvaneSslHandlerSchannel::peerCertificate() {
    PSecurityFunctionTableA sf = securityInterface();
    PCCERT_CONTEXT peer = nullptr;
    SECURITY_STATUS st = sf && hasContext_
                             ? sf->QueryContextAttributesA(&securityContext_,
                                                           SECPKG_ATTR_REMOTE_CERT_CONTEXT, &peer)
                             : SEC_E_INVALID_HANDLE;
    // A success with no certificate is turned into an internal error, so callers only need to test
    // for null.
    if (st == SEC_E_OK && !peer) st = SEC_E_INTERNAL_ERROR;
    if (st != SEC_E_OK) {
        status_ = uint32_t(st);
        return nullptr;
    }
    return peer;
}

CorvaneCertificate* CorvaneSslHandlerSchannel::remoteCertificate() {
    PCCERT_CONTEXT peer = peerCertificate();
    if (!peer) {
        text_.format("Erro 0x%x obtendo certificaso remoto", unsigned(status_));
        return nullptr;
    }
    // The new object takes over the reference to the peer context and frees it. The caller owns
    // the returned object.
    return new CorvaneCertificateSchannel(peer);
}

// A socket can read straight into this space. decrypt then sees that the data starts right at the
// end of the received bytes and only counts them instead of copying.
int CorvaneSslHandlerSchannel::receiveSpace(char** pointer) { return area_.recordSpace(pointer); }

uint32_t CorvaneSslHandlerSchannel::decrypt(const char* data, int length, char** plaintext,
                                            int* plainLength) {
    *plaintext = nullptr;
    *plainLength = 0;
    // Once the peer has closed, every later call reports the closed context without touching
    // Schannel.
    if (peerClosed_) return tlsstatus::kContextExpired;
    // Leftover bytes from the last record are moved to the front, so new data lands right behind
    // them.
    area_.leftoverToFront();
    if (length > 0) {
        if (data == area_.begin() + area_.received()) area_.addReceived(length);
        else area_.append(data, length);
    }
    PSecurityFunctionTableA sf = securityInterface();
    for (;;) {
        // An empty area means there is nothing to decrypt yet, and the caller should read more.
        if (area_.received() == 0) return tlsstatus::kIncompleteMessage;
        if (!sf || !hasContext_) {
            status_ = tlsstatus::kInternalError;
            text_.format("Erro 0x%x em DecryptMessage()", unsigned(status_));
            return status_;
        }
        // The record type is taken before DecryptMessage, because decryption overwrites the record
        // in place.
        const unsigned char recordType = static_cast<unsigned char>(area_.begin()[0]);
        SecBuffer b[4];
        b[0].BufferType = SECBUFFER_DATA;
        b[0].pvBuffer = area_.begin();
        b[0].cbBuffer = unsigned(area_.received());
        for (int i = 1; i < 4; ++i) {
            b[i].BufferType = SECBUFFER_EMPTY;
            b[i].pvBuffer = nullptr;
            b[i].cbBuffer = 0;
        }
        SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
        SECURITY_STATUS st = sf->DecryptMessage(&securityContext_, &desc, 0, nullptr);
        // The bytes stay buffered, so the next call adds more to the same partial record.
        if (st == SEC_E_INCOMPLETE_MESSAGE) return tlsstatus::kIncompleteMessage;
        status_ = uint32_t(st);
        if (st != SEC_E_OK && st != SEC_I_CONTEXT_EXPIRED) {
            text_.format("Erro 0x%x em DecryptMessage()", unsigned(st));
            return status_;
        }
        SecBuffer* dataBuffer = nullptr;
        SecBuffer* extra = nullptr;
        for (int i = 1; i < 4; ++i) {
            if (b[i].BufferType == SECBUFFER_DATA && !dataBuffer) dataBuffer = &b[i];
            if (b[i].BufferType == SECBUFFER_EXTRA && !extra) extra = &b[i];
        }
        const int extraCount = extra ? int(extra->cbBuffer) : 0;
        // Bytes after this record, such as the start of the next one, become the leftover that the
        // next call moves to the front.
        area_.leftoverFromLast(extraCount);
        int n = dataBuffer ? int(dataBuffer->cbBuffer) : 0;
        char* p = dataBuffer ? static_cast<char*>(dataBuffer->pvBuffer) : nullptr;
        // Plaintext that is returned must lie wholly inside the receive area, because the caller
        // gets a pointer into it rather than a copy.
        if (n > 0 && (!p || !area_.isInside(p) || !area_.isInside(p + n - 1))) {
            status_ = tlsstatus::kInternalError;
            text_.format("Erro 0x%x em DecryptMessage()", unsigned(status_));
            return status_;
        }
        // The peer's close: Schannel says so, or (where it does not) an alert record
        // that decrypts to nothing.
        if (st == SEC_I_CONTEXT_EXPIRED || (n == 0 && recordType == kAlertRecord)) {
            peerClosed_ = true;
            status_ = tlsstatus::kContextExpired;
            return status_;
        }
        // A record that gives no plaintext but is followed by more bytes is skipped, and the loop
        // decrypts the next record at once.
        if (n == 0 && extraCount > 0) {   // nothing in this record, the next one waits
            area_.leftoverToFront();
            continue;
        }
        *plaintext = p;
        *plainLength = n;
        return tlsstatus::kOk;
    }
}

bool CorvaneSslHandlerSchannel::encrypt(const char* data, int length, const char** record,
                                        int* recordLength) {
    *record = nullptr;
    *recordLength = 0;
    PSecurityFunctionTableA sf = securityInterface();
    if (!sf || !hasContext_) {
        status_ = tlsstatus::kInternalError;
        return false;
    }
    const int header = int(sizes_.cbHeader);
    const int trailer = int(sizes_.cbTrailer);
    // The message must fit within Schannel's maximum message size, and header plus data plus
    // trailer must fit in sendArea_. For example, a 5-byte header, 100 bytes of data and a 36-byte
    // trailer need 141 bytes.
    if (length < 0 || (length > 0 && !data) || length > int(sizes_.cbMaximumMessage) ||
        header < 0 || trailer < 0 || header + length + trailer > kSendAreaSize) {
        status_ = tlsstatus::kBufferTooSmall;
        return false;
    }
    // The plaintext is placed after the header space, so EncryptMessage can build the record
    // around it in place.
    if (length > 0) std::memcpy(sendArea_ + header, data, size_t(length));
    SecBuffer b[4];
    b[0].BufferType = SECBUFFER_STREAM_HEADER;
    b[0].pvBuffer = sendArea_;
    b[0].cbBuffer = unsigned(header);
    b[1].BufferType = SECBUFFER_DATA;
    b[1].pvBuffer = sendArea_ + header;
    b[1].cbBuffer = unsigned(length);
    b[2].BufferType = SECBUFFER_STREAM_TRAILER;
    b[2].pvBuffer = sendArea_ + header + length;
    b[2].cbBuffer = unsigned(trailer);
    b[3].BufferType = SECBUFFER_EMPTY;
    b[3].pvBuffer = nullptr;
    b[3].cbBuffer = 0;
    SecBufferDesc desc = {SECBUFFER_VERSION, 4, b};
    SECURITY_STATUS st = sf->EncryptMessage(&securityContext_, 0, &desc, 0);
    status_ = uint32_t(st);
    if (st != SEC_E_OK) return false;
    // The length is summed from the sizes EncryptMessage returned, because the trailer it writes
    // can be shorter than cbTrailer.
    unsigned total = b[0].cbBuffer + b[1].cbBuffer + b[2].cbBuffer;
    if (total > unsigned(kSendAreaSize)) {
        status_ = tlsstatus::kBufferTooSmall;
        return false;
    }
    *record = sendArea_;
    *recordLength = int(total);
    // The record points into sendArea_, which the next encrypt call overwrites.
    return true;
}
