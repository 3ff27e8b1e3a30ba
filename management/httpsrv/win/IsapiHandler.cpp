// The ISAPI call: the extension gets a control block for the request and the four server
// callbacks; a pending request ends when the extension says it is done with the session.
#include "management/httpsrv/win/IsapiHandler.h"

#include <cstdio>
#include <cstring>

#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/sys/win/SehGuard.h"
#include "core/sys/win/SystemLibraries.h"
#include "core/text/AsciiCase.h"
#include "management/httpsrv/ServerVariables.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/HttpsrvService.h"

namespace {

constexpr DWORD kMapExFlags = 517;

// An export of the library as the function type it is documented with.
template <typename F>
F exported(HMODULE module, const char* name) {
    return reinterpret_cast<F>(reinterpret_cast<void (*)()>(::GetProcAddress(module, name)));
}

}  // namespace

PFN_HTTPEXTENSIONPROC IsapiModule::entry(RcString& errorText) {
    std::lock_guard<std::mutex> guard(lock_);
    if (!tried_) {
        tried_ = true;
        ++loads_;
        // By its full path only: the libraries it needs come from its own folder or the
        // process's search, never from the working folder.
        HMODULE module = loadLibraryByFullPath(path_.c_str());
        if (!module) {
            const DWORD error = ::GetLastError();
            error_.format("Erro carregando dll %s\n", path_.c_str());
            std::printf("Erro %d\n", static_cast<int>(error));
        } else {
            auto version = exported<PFN_GETEXTENSIONVERSION>(module, "GetExtensionVersion");
            auto proc = exported<PFN_HTTPEXTENSIONPROC>(module, "HttpExtensionProc");
            HSE_VERSION_INFO info{};
            if (!version || !proc) error_.format("A biblioteca %s não parece ser um módulo ISAPI válido", path_.c_str());
            else if (!version(&info)) error_.format("Erro iniciando módulo ISAPI %s", path_.c_str());
            else proc_ = proc;
        }
    }
    if (!proc_) errorText = error_;
    return proc_;
}

// The server's side of the control block; the connection is the ConnID.
struct IsapiCallbacks {
    static ConnectionHttpsrv* of(HCONN c) { return static_cast<ConnectionHttpsrv*>(c); }

    static BOOL WINAPI getServerVariable(HCONN c, LPSTR name, LPVOID buffer, LPDWORD size) {
        if (!name || !size) {
            ::SetLastError(ERROR_INVALID_PARAMETER);
            return FALSE;
        }
        ConnectionHttpsrv* self = of(c);
        const bool all = std::strcmp(name, "ALL_HTTP") == 0;
        const std::string value = serverVariable(self->environment_.variables, name);
        uint32_t n = *size;
        VariableCopy r = copyVariable(value, all, static_cast<char*>(buffer), n);
        *size = n;
        if (r == kVariableEmpty) ::SetLastError(ERROR_NO_DATA);
        if (r == kVariableTooSmall) ::SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return r == kVariableCopied;
    }

    static BOOL WINAPI writeClient(HCONN c, LPVOID buffer, LPDWORD size, DWORD flags) {
        ConnectionHttpsrv* self = of(c);
        if (flags & HSE_IO_ASYNC) {
            writeLog(&self->httpService().log(), kLogError, "HTTPSRV: extensao ISAPI chamando ASYNC_IO");
            return FALSE;
        }
        if (!size || *size == 0) return TRUE;
        return self->sendReply(static_cast<const char*>(buffer), *size) ? TRUE : FALSE;
    }

    static BOOL WINAPI readClient(HCONN c, LPVOID buffer, LPDWORD size) {
        ConnectionHttpsrv* self = of(c);
        if (!size) return FALSE;
        const int64_t left = self->environment_.bodyLength - self->bodyRead_;
        if (left <= 0) {
            *size = 0;
            return TRUE;
        }
        const int64_t want = left < int64_t(*size) ? left : int64_t(*size);
        CV_IPv4Socket* s = self->socket();
        const int n = s ? s->readBuffered(static_cast<char*>(buffer), static_cast<int>(want)) : -1;
        if (n < 0) return FALSE;
        self->bodyRead_ += n;
        *size = static_cast<DWORD>(n);
        return TRUE;
    }

    static void copyPath(char* to, const std::string& from) {
        const size_t n = from.size() < MAX_PATH - 1 ? from.size() : MAX_PATH - 1;
        std::memcpy(to, from.data(), n);
        to[n] = 0;
    }

    static BOOL WINAPI serverSupport(HCONN c, DWORD request, LPVOID buffer, LPDWORD size, LPDWORD dataType) {
        ConnectionHttpsrv* self = of(c);
        switch (request) {
        case HSE_REQ_SEND_URL_REDIRECT_RESP:
        case HSE_REQ_SEND_URL: {
            std::string text = "HTTP/1.0 302 Moved\r\nLocation: ";
            text += buffer ? static_cast<const char*>(buffer) : "";
            text += "\r\n\r\n";
            return self->sendReply(text.data(), text.size()) ? TRUE : FALSE;
        }
        case HSE_REQ_SEND_RESPONSE_HEADER:
            return sendHeader(self, static_cast<const char*>(buffer), reinterpret_cast<const char*>(dataType));
        case HSE_REQ_DONE_WITH_SESSION:
            return ::SetEvent(self->completion_.get());
        case HSE_REQ_MAP_URL_TO_PATH_EX: {
            const char* url = static_cast<const char*>(buffer);
            auto* info = reinterpret_cast<HSE_URL_MAPEX_INFO*>(dataType);
            if (!url || !info) return TRUE;
            const std::string docroot = self->config().docroot.c_str();
            const std::string pathInfo = self->environment_.variables.getValue("PATH_INFO").c_str();
            if (equalsAsciiNoCase(url, "/")) {
                copyPath(info->lpszPath, docroot);
                info->dwFlags = kMapExFlags;
                info->cchMatchingPath = 1;
                info->cchMatchingURL = static_cast<DWORD>(docroot.size());
            } else if (pathInfo == url) {
                copyPath(info->lpszPath, self->translated_);
                info->dwFlags = kMapExFlags;
                info->cchMatchingPath = static_cast<DWORD>(std::strlen(url));
                info->cchMatchingURL = static_cast<DWORD>(self->translated_.size());
            }
            return TRUE;
        }
        case HSE_REQ_SEND_RESPONSE_HEADER_EX: {
            auto* info = static_cast<HSE_SEND_HEADER_EX_INFO*>(buffer);
            if (!info) return FALSE;
            return sendHeader(self, info->pszStatus, info->pszHeader);
        }
        default:
            return FALSE;
        }
    }

    static BOOL sendHeader(ConnectionHttpsrv* self, const char* status, const char* header) {
        std::string text = "HTTP/1.0 ";
        text += status ? status : "200 Ok";
        text += "\r\n";
        text += header ? header : "\r\n";
        return self->sendReply(text.data(), text.size()) ? TRUE : FALSE;
    }
};

bool ConnectionHttpsrv::sendReply(const char* data, size_t length) {
    // A HEAD request gets the header the extension writes and none of the body after it.
    if (request_.method == kMethodHead) length = headerOnly_.take(data, length);
    return length == 0 || sendAll(data, length);
}

bool ConnectionHttpsrv::runIsapi(HandlerInfo& handler, RcString& errorText) {
    PFN_HTTPEXTENSIONPROC proc = handler.isapi ? handler.isapi->entry(errorText) : nullptr;
    if (!proc) return false;
    const std::string directory = handler.programDirectory.c_str();
    environment_.variables.add(("APPL_PHYSICAL_PATH=" + directory + "\\").c_str());
    environment_.variables.add(("APPL_MD_PATH=" + directory).c_str());

    std::string pathInfo = environment_.variables.getValue("PATH_INFO").c_str();
    std::string contentType = environment_.variables.getValue("CONTENT_TYPE").c_str();
    std::string query = resolution_.query;
    std::string translated = translated_;
    char method[8];
    std::strcpy(method, request_.method == kMethodGet ? "GET" : request_.method == kMethodHead ? "HEAD" : "POST");
    headerOnly_ = HeaderOnly();
    char noData[1] = {0};

    EXTENSION_CONTROL_BLOCK ecb;
    std::memset(&ecb, 0, sizeof ecb);
    ecb.cbSize = sizeof ecb;
    ecb.dwVersion = 3;
    ecb.ConnID = this;
    ecb.lpszMethod = method;
    ecb.lpszQueryString = &query[0];
    ecb.lpszPathInfo = &pathInfo[0];
    ecb.lpszPathTranslated = &translated[0];
    ecb.cbTotalBytes = environment_.bodyLength > 0 ? static_cast<DWORD>(environment_.bodyLength) : 0;
    ecb.cbAvailable = 0;
    ecb.lpbData = reinterpret_cast<LPBYTE>(noData);
    ecb.lpszContentType = &contentType[0];
    ecb.GetServerVariable = &IsapiCallbacks::getServerVariable;
    ecb.WriteClient = &IsapiCallbacks::writeClient;
    ecb.ReadClient = &IsapiCallbacks::readClient;
    ecb.ServerSupportFunction = &IsapiCallbacks::serverSupport;

    completion_.reset(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
    if (!completion_) {
        errorText.format("Erro iniciando módulo ISAPI %s", handler.programPath.c_str());
        return false;
    }
    volatile DWORD result = 0;
    const bool returned = runGuarded([&] { result = proc(&ecb); });
    bool ok = true;
    if (!returned) {
        errorText.format("Exception: ao executar módulo ISAPI %s", handler.programPath.c_str());
        ok = false;
    } else if (result == HSE_STATUS_PENDING) {
        ::WaitForSingleObject(completion_.get(), INFINITE);
    } else if (result != HSE_STATUS_SUCCESS && result != HSE_STATUS_SUCCESS_AND_KEEP_CONN) {
        errorText = "";
        ok = false;
    }
    completion_.reset();
    return ok;
}
