/*
 * Implements a fake SSPI function table that runs a toy handshake and pass-through records in
 * place of Schannel. initialize and accept each tell the first handshake step from later ones by
 * whether the old context handle is null. Each step parses one framed message through takeMessage
 * and answers with a malloc'd token, which callers give back through freeBuffer. encrypt and
 * decrypt work on the caller's buffers in place, using the 3-byte header and "TT" trailer that
 * query reports as stream sizes. The table is built once and handed out by address.
 */
#include "PassThroughSecurity.h"

#include <cstdlib>
#include <cstring>

namespace tlstest {

namespace {

// Type byte plus a two-byte big-endian length, as toyMessage writes it.
constexpr unsigned long kHeader = 3;
// Length of the "TT" trailer that encrypt writes and decrypt splits off.
constexpr unsigned long kTrailer = 2;

// Handshake state per context handle: dwLower counts the steps done.
SECURITY_STATUS SEC_ENTRY acquire(SEC_CHAR*, SEC_CHAR*, ULONG, void*, void*, SEC_GET_KEY_FN,
                                  void*, PCredHandle cred, PTimeStamp) {
    // Any non-zero pair will do, since no other function here reads credential handles.
    cred->dwLower = 1;
    cred->dwUpper = 1;
    return SEC_E_OK;
}

// No state is allocated per credential or context, so freeing has nothing to release.
SECURITY_STATUS SEC_ENTRY freeCredentials(PCredHandle) { return SEC_E_OK; }

// Releases tokens from putToken, so output tokens must be returned through this table's
// FreeContextBuffer and not some other allocator.
SECURITY_STATUS SEC_ENTRY freeBuffer(void* p) {
    std::free(p);
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY deleteContext(PCtxtHandle) { return SEC_E_OK; }

// Replaces the first output buffer's pointer with a fresh allocation, the way a caller that asked
// the package to allocate tokens expects.
void putToken(PSecBufferDesc out, const std::string& bytes) {
    void* p = std::malloc(bytes.size());
    std::memcpy(p, bytes.data(), bytes.size());
    out->pBuffers[0].pvBuffer = p;
    out->pBuffers[0].cbBuffer = ULONG(bytes.size());
}

// Reads one handshake message from the input token. SEC_E_OK with the payload, or
// SEC_E_INCOMPLETE_MESSAGE; the bytes after it are reported as extra.
SECURITY_STATUS takeMessage(PSecBufferDesc in, std::string& payload) {
    const unsigned char* p = static_cast<const unsigned char*>(in->pBuffers[0].pvBuffer);
    const unsigned long n = in->pBuffers[0].cbBuffer;
    if (n < kHeader) return SEC_E_INCOMPLETE_MESSAGE;
    // Big-endian length from bytes 1 and 2; for 16 00 02 'C' 'H' it is 2, so 5 bytes are needed.
    const unsigned long len = (p[1] << 8) | p[2];
    if (n < kHeader + len) return SEC_E_INCOMPLETE_MESSAGE;
    // The type is checked only once the message is complete, so a short prefix of any type still
    // reads as incomplete.
    if (p[0] != 0x16) return SEC_E_ILLEGAL_MESSAGE;
    payload.assign(reinterpret_cast<const char*>(p) + kHeader, len);
    // Only the count of trailing bytes is reported, and only if the caller passed a second buffer;
    // the caller finds them at the end of its own input.
    if (n > kHeader + len && in->cBuffers > 1) {
        in->pBuffers[1].BufferType = SECBUFFER_EXTRA;
        in->pBuffers[1].cbBuffer = n - kHeader - len;
    }
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY accept(PCredHandle, PCtxtHandle old, PSecBufferDesc in, ULONG, ULONG,
                                 PCtxtHandle created, PSecBufferDesc out, PULONG attrs, PTimeStamp) {
    *attrs = 0;
    std::string payload;
    SECURITY_STATUS st = takeMessage(in, payload);
    if (st != SEC_E_OK) return st;
    // A null old context marks the first server step, which accepts nothing but "CH".
    if (!old) {
        if (payload != "CH") return SEC_E_ILLEGAL_MESSAGE;
        created->dwLower = 1;
        created->dwUpper = 0x5E;
        putToken(out, toyMessage(0x16, "SH"));
        return SEC_I_CONTINUE_NEEDED;
    }
    // Every later step expects "CF" and finishes the handshake by answering "SF".
    if (payload != "CF") return SEC_E_ILLEGAL_MESSAGE;
    putToken(out, toyMessage(0x16, "SF"));
    return SEC_E_OK;
}

SECURITY_STATUS SEC_ENTRY initialize(PCredHandle, PCtxtHandle old, SEC_CHAR*, ULONG, ULONG, ULONG,
                                     PSecBufferDesc in, ULONG, PCtxtHandle created,
                                     PSecBufferDesc out, PULONG attrs, PTimeStamp) {
    *attrs = 0;
    // The client's first step has no input to read and just sends "CH".
    if (!old) {
        created->dwLower = 1;
        created->dwUpper = 0xC1;
        putToken(out, toyMessage(0x16, "CH"));
        return SEC_I_CONTINUE_NEEDED;
    }
    std::string payload;
    SECURITY_STATUS st = takeMessage(in, payload);
    if (st != SEC_E_OK) return st;
    // "SC": a server that asks for a client certificate. The first call says the
    // credentials are incomplete and takes nothing; the next one goes on without.
    if (payload == "SC" && old->dwUpper != 0xCC) {
        old->dwUpper = 0xCC;
        // The second buffer is marked empty so the caller sees no extra bytes and keeps the whole
        // input for the retry.
        if (in->cBuffers > 1) in->pBuffers[1].BufferType = SECBUFFER_EMPTY;
        return SEC_I_INCOMPLETE_CREDENTIALS;
    }
    if (payload == "SH" || payload == "SC") {
        putToken(out, toyMessage(0x16, "CF"));
        return SEC_I_CONTINUE_NEEDED;
    }
    return payload == "SF" ? SEC_E_OK : SEC_E_ILLEGAL_MESSAGE;
}

// Only these two attributes are served; callers size their record buffers from the stream sizes.
SECURITY_STATUS SEC_ENTRY query(PCtxtHandle, ULONG attribute, void* buffer) {
    if (attribute == SECPKG_ATTR_STREAM_SIZES) {
        auto* s = static_cast<SecPkgContext_StreamSizes*>(buffer);
        s->cbHeader = kHeader;
        s->cbTrailer = kTrailer;
        s->cbMaximumMessage = 16384;
        s->cBuffers = 4;
        s->cbBlockSize = 1;
        return SEC_E_OK;
    }
    if (attribute == SECPKG_ATTR_CONNECTION_INFO) {
        auto* c = static_cast<SecPkgContext_ConnectionInfo*>(buffer);
        // The connection values are fixed and the same for every context.
        c->dwProtocol = 0x40;   // TLS1 server
        c->aiCipher = 0x6603;
        c->dwCipherStrength = 168;
        c->aiHash = 0x8004;
        c->dwHashStrength = 160;
        c->aiExch = 0xA400;
        c->dwExchStrength = 2048;
        return SEC_E_OK;
    }
    return SEC_E_UNSUPPORTED_FUNCTION;
}

// Expects header, data and trailer buffers in slots 0, 1 and 2 and leaves the data untouched; for
// "data1" the length is 5 + 2 = 7, giving exactly toyRecord("data1").
SECURITY_STATUS SEC_ENTRY encrypt(PCtxtHandle, ULONG, PSecBufferDesc m, ULONG) {
    SecBuffer* b = m->pBuffers;
    unsigned char* h = static_cast<unsigned char*>(b[0].pvBuffer);
    const unsigned long len = b[1].cbBuffer + kTrailer;
    h[0] = 0x17;
    h[1] = (len >> 8) & 0xFF;
    h[2] = len & 0xFF;
    std::memcpy(b[2].pvBuffer, "TT", kTrailer);
    b[0].cbBuffer = kHeader;
    b[2].cbBuffer = kTrailer;
    return SEC_E_OK;
}

// Decryption happens in place: slot 0 holds the whole input, and on success slots 1 to 3 point
// into it rather than holding copies.
SECURITY_STATUS SEC_ENTRY decrypt(PCtxtHandle, PSecBufferDesc m, ULONG, PULONG) {
    SecBuffer* b = m->pBuffers;
    unsigned char* p = static_cast<unsigned char*>(b[0].pvBuffer);
    const unsigned long n = b[0].cbBuffer;
    if (n < kHeader) return SEC_E_INCOMPLETE_MESSAGE;
    const unsigned long len = (p[1] << 8) | p[2];
    if (n < kHeader + len) return SEC_E_INCOMPLETE_MESSAGE;
    // A record too short to hold its trailer cannot be split.
    if (len < kTrailer) return SEC_E_DECRYPT_FAILURE;
    b[0].BufferType = SECBUFFER_STREAM_HEADER;
    b[0].cbBuffer = kHeader;
    b[1].BufferType = SECBUFFER_DATA;
    b[1].pvBuffer = p + kHeader;
    b[1].cbBuffer = len - kTrailer;
    b[2].BufferType = SECBUFFER_STREAM_TRAILER;
    b[2].pvBuffer = p + kHeader + len - kTrailer;
    b[2].cbBuffer = kTrailer;
    // Bytes after the record go to slot 3, so callers must pass at least four buffers.
    if (n > kHeader + len) {
        b[3].BufferType = SECBUFFER_EXTRA;
        b[3].pvBuffer = p + kHeader + len;
        b[3].cbBuffer = n - kHeader - len;
    }
    // The type is checked after splitting, so a close record still reports its layout and any
    // extra bytes.
    if (p[0] == 0x15) return SEC_I_CONTEXT_EXPIRED;
    if (p[0] != 0x17) return SEC_E_DECRYPT_FAILURE;
    return SEC_E_OK;
}

SecurityFunctionTableA makeTable() {
    SecurityFunctionTableA t;
    // Zeroing leaves every entry not set below as a null function pointer.
    std::memset(&t, 0, sizeof t);
    t.dwVersion = SECURITY_SUPPORT_PROVIDER_INTERFACE_VERSION;
    t.AcquireCredentialsHandleA = acquire;
    t.FreeCredentialsHandle = freeCredentials;
    t.InitializeSecurityContextA = initialize;
    t.AcceptSecurityContext = accept;
    t.DeleteSecurityContext = deleteContext;
    t.QueryContextAttributesA = query;
    t.FreeContextBuffer = freeBuffer;
    t.EncryptMessage = encrypt;
    t.DecryptMessage = decrypt;
    return t;
}

}  // namespace

PSecurityFunctionTableA passThroughSecurityTable() {
    // Built on the first call; every caller gets the same table address.
    static SecurityFunctionTableA table = makeTable();
    return &table;
}

// For "CH" and type 0x16 this yields 16 00 02 'C' 'H'.
std::string toyMessage(unsigned char type, const std::string& payload) {
    std::string m;
    m += char(type);
    m += char((payload.size() >> 8) & 0xFF);
    m += char(payload.size() & 0xFF);
    return m + payload;
}

// The trailer counts in the length: "data1" becomes 17 00 07 "data1" "TT".
std::string toyRecord(const std::string& plain, unsigned char type) {
    return toyMessage(type, plain + "TT");
}

}  // namespace tlstest
