// An ISAPI extension for the HTTP server's tests. What a request does is chosen by its
// query string; the default answer reports what the server gave the extension.
#include <windows.h>
#include <httpext.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

LONG g_versionCalls = 0;

void write(EXTENSION_CONTROL_BLOCK* ecb, const std::string& text) {
    DWORD n = static_cast<DWORD>(text.size());
    ecb->WriteClient(ecb->ConnID, const_cast<char*>(text.data()), &n, 0);
}

void header(EXTENSION_CONTROL_BLOCK* ecb) {
    char headers[] = "Content-type: text/plain\r\n\r\n";
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("200 OK"), nullptr,
                               reinterpret_cast<LPDWORD>(headers));
}

std::string variable(EXTENSION_CONTROL_BLOCK* ecb, const char* name) {
    char buffer[8192];
    DWORD size = sizeof buffer;
    if (!ecb->GetServerVariable(ecb->ConnID, const_cast<char*>(name), buffer, &size)) return "<none>";
    return buffer;
}

DWORD WINAPI finishLater(void* argument) {
    auto* ecb = static_cast<EXTENSION_CONTROL_BLOCK*>(argument);
    ::Sleep(300);
    header(ecb);
    write(ecb, "finished later");
    DWORD status = HSE_STATUS_SUCCESS;
    ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr);
    return 0;
}

}  // namespace

extern "C" __declspec(dllexport) BOOL WINAPI GetExtensionVersion(HSE_VERSION_INFO* info) {
    ::InterlockedIncrement(&g_versionCalls);
    info->dwExtensionVersion = MAKELONG(0, 1);
    std::strcpy(info->lpszExtensionDesc, "isapi probe");
    return TRUE;
}

extern "C" __declspec(dllexport) DWORD WINAPI HttpExtensionProc(EXTENSION_CONTROL_BLOCK* ecb) {
    const std::string query = ecb->lpszQueryString;
    if (query == "fault") {
        volatile int* nowhere = nullptr;
        *nowhere = 1;
    }
    if (query == "error") return HSE_STATUS_ERROR;
    if (query == "pending") {
        HANDLE t = ::CreateThread(nullptr, 0, finishLater, ecb, 0, nullptr);
        if (t) ::CloseHandle(t);
        return HSE_STATUS_PENDING;
    }
    if (query == "redirect") {
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL_REDIRECT_RESP, const_cast<char*>("/moved.htm"), nullptr,
                                   nullptr);
        return HSE_STATUS_SUCCESS;
    }
    if (query == "sendurl") {
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_URL, const_cast<char*>("/sent.htm"), nullptr, nullptr);
        return HSE_STATUS_SUCCESS;
    }
    if (query.compare(0, 6, "sleep=") == 0) {
        // Busy for N ms without looking at the connection, then an answer.
        ::Sleep(static_cast<DWORD>(std::strtoul(query.c_str() + 6, nullptr, 10)));
        header(ecb);
        write(ecb, "slept");
        return HSE_STATUS_SUCCESS;
    }
    if (query == "method") {
        // The header through the server's header call, the body through WriteClient.
        std::string headers = std::string("X-Method: ") + ecb->lpszMethod + "\r\n\r\n";
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>("200 OK"), nullptr,
                                   reinterpret_cast<LPDWORD>(&headers[0]));
        write(ecb, "body of method");
        return HSE_STATUS_SUCCESS;
    }
    if (query.compare(0, 4, "big=") == 0) {
        // N bytes in one WriteClient.
        header(ecb);
        write(ecb, std::string(std::strtoul(query.c_str() + 4, nullptr, 10), 'i'));
        return HSE_STATUS_SUCCESS;
    }
    if (query == "headerex") {
        HSE_SEND_HEADER_EX_INFO info{};
        info.pszStatus = "201 Created";
        info.pszHeader = "X-Ex: 1\r\n\r\n";
        info.cchStatus = 11;
        info.cchHeader = 11;
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_SEND_RESPONSE_HEADER_EX, &info, nullptr, nullptr);
        write(ecb, "ex");
        return HSE_STATUS_SUCCESS;
    }
    header(ecb);
    std::string text;
    if (query == "async") {
        char data[] = "never";
        DWORD n = 5;
        BOOL r = ecb->WriteClient(ecb->ConnID, data, &n, HSE_IO_ASYNC);
        text = std::string("async=") + (r ? "accepted" : "refused");
    } else if (query == "short") {
        const std::string addr = variable(ecb, "REMOTE_ADDR");
        char buffer[64];
        DWORD size = static_cast<DWORD>(addr.size());
        BOOL r = ecb->GetServerVariable(ecb->ConnID, const_cast<char*>("REMOTE_ADDR"), buffer, &size);
        text = "short=" + std::to_string(r) + " error=" + std::to_string(::GetLastError()) +
               " size=" + std::to_string(size) + " length=" + std::to_string(addr.size());
        size = sizeof buffer;
        r = ecb->GetServerVariable(ecb->ConnID, const_cast<char*>("NO_SUCH_VARIABLE"), buffer, &size);
        text += " empty=" + std::to_string(r) + " error=" + std::to_string(::GetLastError()) + " size=" +
                std::to_string(size);
    } else if (query == "allhttp") {
        text = "ALL_HTTP=" + variable(ecb, "ALL_HTTP");
    } else if (query == "mapex") {
        HSE_URL_MAPEX_INFO root{}, self{};
        DWORD size = sizeof root;
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH_EX, const_cast<char*>("/"), &size,
                                   reinterpret_cast<LPDWORD>(&root));
        ecb->ServerSupportFunction(ecb->ConnID, HSE_REQ_MAP_URL_TO_PATH_EX, ecb->lpszPathInfo, &size,
                                   reinterpret_cast<LPDWORD>(&self));
        text = std::string("root=") + root.lpszPath + " flags=" + std::to_string(root.dwFlags) +
               " path=" + std::to_string(root.cchMatchingPath) + " url=" + std::to_string(root.cchMatchingURL) +
               "\nself=" + self.lpszPath + " flags=" + std::to_string(self.dwFlags);
    } else if (query == "read") {
        std::string body;
        char buffer[1000];
        for (;;) {
            DWORD n = sizeof buffer;
            if (!ecb->ReadClient(ecb->ConnID, buffer, &n) || n == 0) break;
            body.append(buffer, n);
        }
        text = "total=" + std::to_string(ecb->cbTotalBytes) + " read=" + std::to_string(body.size()) + ":" + body;
    } else {
        text = "versions=" + std::to_string(g_versionCalls) + " cbSize=" + std::to_string(ecb->cbSize) +
               " expected=" + std::to_string(sizeof(EXTENSION_CONTROL_BLOCK)) + " method=" + ecb->lpszMethod +
               "\nAPPL_PHYSICAL_PATH=" + variable(ecb, "APPL_PHYSICAL_PATH") +
               "\nAPPL_MD_PATH=" + variable(ecb, "APPL_MD_PATH") + "\nSCRIPT_NAME=" + variable(ecb, "SCRIPT_NAME") +
               "\nPATH_INFO=" + ecb->lpszPathInfo + "\nTRANSLATED=" + ecb->lpszPathTranslated;
    }
    write(ecb, text);
    return HSE_STATUS_SUCCESS;
}
