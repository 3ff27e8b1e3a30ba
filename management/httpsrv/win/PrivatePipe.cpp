#include "management/httpsrv/win/PrivatePipe.h"

#include <aclapi.h>

#include <vector>

#include "core/registry/SystemRandom.h"

namespace {

constexpr DWORD kPipeBuffer = 65536;

// The user of this process's token (the service's account).
bool processUser(std::vector<unsigned char>& storage, PSID& sid) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
    UniqueHandle owned(token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    if (size == 0) return false;
    storage.resize(size);
    if (!::GetTokenInformation(token, TokenUser, storage.data(), size, &size)) return false;
    sid = reinterpret_cast<TOKEN_USER*>(storage.data())->User.Sid;
    return true;
}

}  // namespace

std::string unpredictablePipeName(const char* purpose) {
    unsigned char bytes[16];
    if (!systemRandomBytes(bytes, sizeof bytes)) return std::string();
    static const char kHex[] = "0123456789abcdef";
    std::string name = std::string("\\\\.\\pipe\\cv-httpsrv-") + purpose + "-";
    for (unsigned char b : bytes) {
        name += kHex[b >> 4];
        name += kHex[b & 15];
    }
    return name;
}

bool makePrivatePipe(const std::string& name, UniqueHandle& serverEnd, UniqueHandle& clientEnd) {
    std::vector<unsigned char> userStorage;
    PSID user = nullptr;
    if (!processUser(userStorage, user)) return false;
    EXPLICIT_ACCESSA access{};
    access.grfAccessPermissions = GENERIC_ALL;
    access.grfAccessMode = SET_ACCESS;
    access.grfInheritance = NO_INHERITANCE;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_USER;
    access.Trustee.ptstrName = static_cast<LPSTR>(user);
    PACL acl = nullptr;
    const DWORD made = ::SetEntriesInAclA(1, &access, nullptr, &acl);
    if (made != ERROR_SUCCESS) {
        ::SetLastError(made);
        return false;
    }
    struct AclFree {
        PACL acl;
        ~AclFree() { ::LocalFree(acl); }
    } aclFree{acl};
    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorOwner(&descriptor, user, FALSE) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE))
        return false;
    SECURITY_ATTRIBUTES sa{};
    sa.nLength = sizeof sa;
    sa.lpSecurityDescriptor = &descriptor;
    sa.bInheritHandle = FALSE;
    HANDLE server = ::CreateNamedPipeA(name.c_str(), PIPE_ACCESS_DUPLEX | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1,
                                       kPipeBuffer, kPipeBuffer, 0, &sa);
    if (server == INVALID_HANDLE_VALUE) return false;
    UniqueHandle serverOwned(server);
    HANDLE client = ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
    if (client == INVALID_HANDLE_VALUE) return false;
    serverEnd = std::move(serverOwned);
    clientEnd.reset(client);
    return true;
}

bool writePipe(HANDLE pipe, const char* data, size_t length) {
    UniqueHandle event(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!event) return false;
    while (length > 0) {
        const DWORD piece = length > 0x100000 ? 0x100000 : static_cast<DWORD>(length);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event.get();
        DWORD written = 0;
        if (!::WriteFile(pipe, data, piece, nullptr, &overlapped) && ::GetLastError() != ERROR_IO_PENDING) return false;
        if (!::GetOverlappedResult(pipe, &overlapped, &written, TRUE) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

bool writePipeWithin(HANDLE pipe, HANDLE event, const char* data, size_t length, DWORD limitMs, bool& stalled) {
    stalled = false;
    while (length > 0) {
        const DWORD piece = length > 0x100000 ? 0x100000 : static_cast<DWORD>(length);
        OVERLAPPED overlapped{};
        overlapped.hEvent = event;
        DWORD written = 0;
        // A write the pipe takes at once costs no wait.
        if (!::WriteFile(pipe, data, piece, nullptr, &overlapped)) {
            if (::GetLastError() != ERROR_IO_PENDING) return false;
            const DWORD waited = ::WaitForSingleObject(event, limitMs);
            if (waited != WAIT_OBJECT_0) {
                // The write is given up: nothing of `data` is left in use when this returns.
                stalled = waited == WAIT_TIMEOUT;
                if (::CancelIoEx(pipe, &overlapped) || ::GetLastError() == ERROR_NOT_FOUND)
                    ::GetOverlappedResult(pipe, &overlapped, &written, TRUE);
                return false;
            }
        }
        if (!::GetOverlappedResult(pipe, &overlapped, &written, FALSE) || written == 0) return false;
        data += written;
        length -= written;
    }
    return true;
}

PipeWatch::PipeWatch(HANDLE pipe, SOCKET client) : pipe_(pipe), client_(client) {
    readEvent_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    clientEvent_.reset(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!clientEvent_ || client_ == INVALID_SOCKET) return;   // the reads still end at their limit
    // A look at the client's next byte, under way while the pipe is read: it ends when
    // the client sends something or closes, and takes nothing from the socket, which
    // stays as it is (blocking) for the reply.
    clientOverlapped_.hEvent = clientEvent_.get();
    WSABUF peek{1, &peekByte_};
    DWORD flags = MSG_PEEK;
    if (::WSARecv(client_, &peek, 1, nullptr, &flags, &clientOverlapped_, nullptr) == 0 ||
        ::WSAGetLastError() == WSA_IO_PENDING) {
        watching_ = true;
        peeking_ = true;
    } else {
        const int error = ::WSAGetLastError();
        clientGone_ = error == WSAECONNRESET || error == WSAECONNABORTED || error == WSAESHUTDOWN;
    }
}

// The look at the client's byte ended: false when the client left.
bool PipeWatch::clientStillThere() {
    peeking_ = false;
    watching_ = false;
    DWORD got = 0, flags = 0;
    if (!::WSAGetOverlappedResult(client_, &clientOverlapped_, &got, FALSE, &flags)) return false;
    return got > 0;   // it sent its next request: no more to watch
}

void PipeWatch::cancelPending() {
    if (!pending_) return;
    pending_ = false;
    DWORD n = 0;
    if (::CancelIoEx(pipe_, &overlapped_) || ::GetLastError() == ERROR_NOT_FOUND)
        ::GetOverlappedResult(pipe_, &overlapped_, &n, TRUE);
}

PipeWatch::~PipeWatch() {
    cancelPending();
    if (peeking_) {
        DWORD got = 0, flags = 0;
        if (::CancelIoEx(reinterpret_cast<HANDLE>(client_), &clientOverlapped_) || ::GetLastError() == ERROR_NOT_FOUND)
            ::WSAGetOverlappedResult(client_, &clientOverlapped_, &got, TRUE, &flags);
    }
}

PipeWatch::Result PipeWatch::read(char* buffer, int size, int& n, DWORD limitMs) {
    n = 0;
    if (clientGone_) return kClientLeft;
    const ULONGLONG deadline = ::GetTickCount64() + limitMs;
    if (!pending_) {
        ::ZeroMemory(&overlapped_, sizeof overlapped_);
        overlapped_.hEvent = readEvent_.get();
        if (!::ResetEvent(readEvent_.get())) return kEnd;
        if (!::ReadFile(pipe_, buffer, static_cast<DWORD>(size), nullptr, &overlapped_) &&
            ::GetLastError() != ERROR_IO_PENDING)
            return kEnd;   // the pipe is broken: the output ended
        pending_ = true;
    }
    for (;;) {
        DWORD left = INFINITE;
        if (limitMs != INFINITE) {
            const ULONGLONG now = ::GetTickCount64();
            left = now >= deadline ? 0 : static_cast<DWORD>(deadline - now);
        }
        HANDLE events[2] = {readEvent_.get(), clientEvent_.get()};
        const DWORD r = ::WaitForMultipleObjects(watching_ ? 2 : 1, events, FALSE, left);
        if (r == WAIT_OBJECT_0) {
            DWORD got = 0;
            pending_ = false;
            if (!::GetOverlappedResult(pipe_, &overlapped_, &got, FALSE)) return kEnd;
            n = static_cast<int>(got);
            return kData;
        }
        if (r == WAIT_OBJECT_0 + 1) {
            if (!clientStillThere()) {
                clientGone_ = true;
                cancelPending();   // the caller's buffer is given back unused
                return kClientLeft;
            }
            continue;
        }
        cancelPending();
        if (r == WAIT_TIMEOUT) return kSilent;
        return kEnd;   // the wait failed: nothing more can be read
    }
}
