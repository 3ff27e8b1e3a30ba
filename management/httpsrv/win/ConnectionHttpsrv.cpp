#include "management/httpsrv/win/ConnectionHttpsrv.h"

#include <algorithm>
#include <ctime>
#include <vector>

#include "core/app/win/DataDirectory.h"
#include "core/app/win/ProgramTitle.h"
#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/sys/win/DirList.h"
#include "core/sys/win/MyStdio.h"
#include "core/text/LocalTime.h"
#include "core/text/StringList.h"
#include "management/httpsrv/FileResponse.h"
#include "management/httpsrv/win/HttpFiles.h"
#include "management/httpsrv/win/HttpsrvService.h"

const char* const kPostWithoutLength = "HTTP/1.0 500 Post requires CONTENT_LENGTH!\r\nContent-Length: 0\r\n\r\n";

namespace {

class SocketRequestSource : public RequestSource {
public:
    explicit SocketRequestSource(CV_IPv4Socket& s) : s_(s) {}
    int readBuffered(char* buffer, int length) override { return s_.readBuffered(buffer, length); }
    int readTextLine(RcString& out, int limit, int mode) override { return s_.readTextLine(out, limit, mode); }
    int readLine(char* buffer, int size) override { return s_.readLine(buffer, size); }

private:
    CV_IPv4Socket& s_;
};

const char* const kErrorPageHeader =
    "HTTP/1.0 200 Request follows\r\nPragma: no-cache\r\nCache-control: no-cache\r\nContent-type: text/html\r\n\r\n";

}  // namespace

ConnectionHttpsrv::ConnectionHttpsrv(HttpsrvService* service, CV_IPv4Socket* socket, Session* session,
                                     HttpsrvConfig* config)
    : HTTPCOMM_Connection(service, socket, session), httpService_(service), config_(config) {
    peer_ = ipToString(remoteAddress().address).c_str();
}

ConnectionHttpsrv::~ConnectionHttpsrv() {
    if (config_) config_->release();
}

bool ConnectionHttpsrv::launchThread() { return httpService_->serveOnWorker(this); }

void ConnectionHttpsrv::close() {
    closing_ = true;
    HTTPCOMM_Connection::close();
}

bool ConnectionHttpsrv::sendAll(const char* data, size_t length) {
    CV_IPv4Socket* s = socket();
    if (!s || sendFailed_) return false;
    while (length > 0) {
        const int piece = length > 0x100000 ? 0x100000 : static_cast<int>(length);
        const int sent = s->send(data, piece, 0);
        if (sent <= 0) {
            sendFailed_ = true;
            return false;
        }
        data += sent;
        length -= size_t(sent);
    }
    return true;
}

namespace {

std::atomic<uint32_t> g_headMs{ConnectionHttpsrv::kHeadDeadlineMs};
std::atomic<uint32_t> g_bodySilenceMs{ConnectionHttpsrv::kBodySilenceMs};
std::atomic<uint32_t> g_drainMs{ConnectionHttpsrv::kDrainDeadlineMs};
std::atomic<uint32_t> g_sendStallMs{ConnectionHttpsrv::kSendStallMs};

uint64_t tickAfter(uint32_t ms) { return ::GetTickCount64() + ms; }

}  // namespace

void ConnectionHttpsrv::setTimeLimitsForTests(uint32_t headMs, uint32_t bodySilenceMs, uint32_t drainMs) {
    g_headMs = headMs ? headMs : kHeadDeadlineMs;
    g_bodySilenceMs = bodySilenceMs ? bodySilenceMs : kBodySilenceMs;
    g_drainMs = drainMs ? drainMs : kDrainDeadlineMs;
}

void ConnectionHttpsrv::setSendStallForTests(uint32_t ms) { g_sendStallMs = ms ? ms : kSendStallMs; }

void ConnectionHttpsrv::run() {
    CV_IPv4Socket* s = socket();
    if (!s || !config_) return;
    // Once for the connection: a client that stops reading cannot hold the worker (nor a
    // CGI or FastCGI program behind it) for ever.
    if (!s->setSendLimit(g_sendStallMs)) {
        writeLog(&httpService_->log(), kLogError, "HTTPSRV[%d]: %s: o limite de envio não pôde ser posto (erro %d)",
                 static_cast<int>(workerId_), peer_.c_str(), static_cast<int>(::WSAGetLastError()));
        return;
    }
    // The TLS handshake and the first request line with its headers share one deadline, as
    // every later request's head has one of its own: a client that trickles bytes cannot
    // hold the worker longer.
    uint64_t headDeadline = tickAfter(g_headMs);
    s->setReadLimits(0, headDeadline);
    if (!httpService_->startSsl(*s)) return;
    SocketRequestSource source(*s);
    int served = 0;
    for (;;) {
        s->setReadLimits(0, headDeadline);
        if (!readRequest(source, request_) || request_.method == kMethodConnect) break;
        // A body (read by the handlers) may take as long as it keeps coming.
        s->setReadLimits(g_bodySilenceMs, 0);
        keepAlive_ = false;
        body_ = bodyFraming(request_.headers);
        lastRequest_ = served + 1 >= kMaxRequests;
        serve();
        request_.headers.clear();
        ++served;
        // A reply the client did not take: nothing more is read or sent, and the connection
        // is reset, not closed: a close would let the client take the cut reply (one without
        // a length ends with the connection) for a whole one, and the system would go on
        // holding what it queued of it for that client.
        if (sendFailed_) {
            resetOnClose(*s);
            return;
        }
        if (!keepAlive_ || served >= kMaxRequests || !waitForNextRequest(*s)) {
            closeGracefully(*s);
            return;
        }
        headDeadline = tickAfter(g_headMs);
    }
    writeLog(&httpService_->log(), kLogError, "HTTPSRV[%d]: %s Request invalido. Fechando conexão",
             static_cast<int>(workerId_), peer_.c_str());
}

void ConnectionHttpsrv::closeGracefully(CV_IPv4Socket& socket) {
    // The sending side is shut, then what the client still sends is read and dropped until
    // it closes: closing with its bytes unread would reset the connection and could lose
    // the reply. The reading is bounded in all, so a client that never closes frees the
    // worker after a few seconds.
    if (socket.shutdown(SD_SEND) != 0) return;
    const uint32_t drainMs = g_drainMs;
    socket.setReadLimits(drainMs, tickAfter(drainMs));
    char discard[AbSocket::kCloseDrainPiece];
    while (socket.readBuffered(discard, sizeof discard) > 0) {
    }
}

void ConnectionHttpsrv::resetOnClose(CV_IPv4Socket& socket) {
    const linger abortive{1, 0};
    if (::setsockopt(socket.handle(), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abortive),
                     sizeof abortive) != 0)
        writeLog(&httpService_->log(), kLogError, "HTTPSRV[%d]: %s: a conexão não pôde ser encerrada com reset (erro %d)",
                 static_cast<int>(workerId_), peer_.c_str(), static_cast<int>(::WSAGetLastError()));
}

bool ConnectionHttpsrv::waitForNextRequest(CV_IPv4Socket& socket) {
    for (DWORD waited = 0; waited < kIdleWaitMs && !closing_; waited += kIdleWaitStepMs)
        if (waitReadable(kIdleWaitStepMs, &socket) >= 1) return true;
    return false;
}

bool ConnectionHttpsrv::mayKeepAlive() const {
    return request_.wantsKeepAlive() && !lastRequest_ && !body_.transferEncoding && !body_.badLength;
}

void ConnectionHttpsrv::accessLine(int level, const char* status) {
    writeLog(&httpService_->log(), level, "HTTPSRV[%d]: %s %s %s /%s %s", static_cast<int>(workerId_), peer_.c_str(),
             status, request_.logMethod(), request_.path.c_str(), request_.protocol.c_str());
}

void ConnectionHttpsrv::serve() {
    WinFileSystem files;
    resolution_ = resolvePath(request_.path, config_->docroot.c_str(), config_->aliases, files);
    translated_ = resolution_.translated;
    LogChannel& channel = httpService_->log();
    switch (resolution_.outcome) {
    case kServeFile:
    case kServeFileQuietly: {
        // The handler goes by the file's long name, never by a short name's extension.
        const std::string extension = extensionOf(resolution_.longPath);
        HandlerInfo* handler = config_->findHandler(extension.c_str(), static_cast<int>(extension.size()));
        if (resolution_.outcome == kServeFile) channel.setPost(true);
        bool served = true;
        if (handler)
            runHandler(*handler);
        else
            served = sendFile(translated_, "200", true, nullptr, !body_.bodyFollows(), nullptr);
        if (resolution_.outcome == kServeFileQuietly) channel.setPost(false);
        if (served) {
            accessLine(kLogInfo, "200");
            return;
        }
        // Not a disk file (a device, a pipe): nothing of it is sent.
        resolution_.refused = true;
        break;
    }
    case kListDirectory:
        sendDirectoryPage();
        accessLine(kLogInfo, "200");
        return;
    case kRedirect:
        sendText("HTTP/1.0 302 Found\r\nLocation: /" + resolution_.location + "\r\n\r\n");
        accessLine(kLogInfo, "302");
        return;
    case kNotFound:
        break;
    }
    if (!resolution_.refused && isAdminRoute(translated_)) {
        HandlerInfo admin;
        admin.kind = kHandlerAdmin;
        runHandler(admin);
        return;
    }
    if (!resolution_.refused && resolution_.alias && translated_.find('.') != std::string::npos) {
        const std::string aliasFile = resolution_.alias->directory.c_str();
        if (files.kind(aliasFile) == FileSystemView::kFile) {
            const std::string extension = extensionOf(aliasFile);
            if (HandlerInfo* handler = config_->findHandler(extension.c_str(), static_cast<int>(extension.size()))) {
                translated_ = aliasFile;
                runHandler(*handler);
                accessLine(kLogInfo, "200");
                return;
            }
        }
    }
    (void)sendFile("erro_notfound.htm", "404", false, nullptr, false, nullptr);   // an error page of ours
    accessLine(kLogWarning, "404");
}

bool ConnectionHttpsrv::sendFile(const std::string& name, const char* status, bool absolute, uint64_t* counter,
                                 bool keepAliveAsked, const char* authLine) {
    std::string path = name;
    if (!absolute) {
        std::string folder = errorPagesDir().c_str();
        if (folder.empty()) folder = getDataDir("error_pages", false).c_str();
        path = folder + "/" + name;
        std::replace(path.begin(), path.end(), '/', '\\');
    }
    WinFile* file = winFopen(path.c_str(), "rb");
    if (!file) return true;
    FileFacts facts;
    // Only a disk file is sent: a device or a pipe would be read without end.
    const DWORD type = ::GetFileType(file->handle);
    if (type != FILE_TYPE_DISK) {
        winFclose(file);
        return false;
    }
    if (!fileFacts(file->handle, facts)) {
        winFclose(file);
        return true;
    }
    keepAlive_ = keepAliveAsked && mayKeepAlive();
    FileHeader h;
    h.protocol = request_.protocol;
    h.status = effectiveStatus(status, request_.ifModifiedSince, facts.modified);
    h.serverText = programTitle().c_str();
    h.now = static_cast<int64_t>(std::time(nullptr));
    h.modified = facts.modified;
    h.fileName = name;
    h.keepAlive = keepAlive_;
    h.size = facts.size;
    h.authLine = authLine;
    std::string out = formatFileHeader(h);
    const bool withBody = h.status != "304" && request_.method != kMethodHead;
    // The header and the first block go out in one send.
    bool more = withBody;
    char block[kFileBlock];
    while (true) {
        if (more) {
            const int n = winFread(block, 1, sizeof block, file);
            if (n > 0) out.append(block, size_t(n));
            more = n == static_cast<int>(sizeof block);
        }
        if (!sendAll(out.data(), out.size())) break;
        if (counter) *counter += out.size();
        out.clear();
        if (!more) break;
    }
    winFclose(file);
    return true;
}

void ConnectionHttpsrv::sendDirectoryPage() {
    StringList names;
    if (DirListing* listing = dirOpen(translated_.c_str())) {
        while (const DirEntry* entry = dirRead(listing)) names.add(entry->name);
        dirClose(listing);
    }
    names.sort();
    std::vector<DirectoryItem> items;
    items.reserve(size_t(names.count()));
    for (int i = 0; i < names.count(); ++i) {
        DirectoryItem item;
        item.name = names[i].c_str();
        FileFacts facts;
        if (pathFacts(translated_ + "\\" + item.name, facts)) {
            item.kind = facts.directory ? DirectoryItem::kDirectory : DirectoryItem::kFile;
            item.size = facts.size;
            std::tm local{};
            if (toLocalTime(facts.modified, local)) {
                item.day = local.tm_mday;
                item.month = local.tm_mon + 1;
                item.year = local.tm_year + 1900;
                item.hour = local.tm_hour;
                item.minute = local.tm_min;
                item.second = local.tm_sec;
            }
        }
        items.push_back(item);
    }
    std::string page = kDirectoryPageHeader;
    if (request_.method != kMethodHead) page += directoryPageBody(request_.path, items);
    sendText(page);
}

void ConnectionHttpsrv::runHandler(HandlerInfo& handler) {
    RequestFacts facts;
    facts.peerAddress = peer_;
    facts.requestPath = request_.path;
    facts.query = resolution_.query;
    facts.translated = translated_;
    facts.method = request_.method;
    facts.headers = &request_.headers;
    environment_ = buildRequestEnvironment(config_->baseEnvironment, facts);
    bodyRead_ = 0;
    // A body whose length is unknown cannot be told from the next request; an extension
    // takes the length in 32 bits, where a longer one would wrap.
    if ((request_.method == kMethodPost && environment_.bodyLength < 0) || environment_.badContentLength ||
        (handler.kind == kHandlerIsapi && environment_.bodyLength > int64_t(0xFFFFFFFF))) {
        sendText(kPostWithoutLength);
        environment_ = RequestEnvironment();
        return;
    }
    RcString errorText;
    bool ok = true;
    switch (handler.kind) {
    case kHandlerIsapi: ok = runIsapi(handler, errorText); break;
    case kHandlerCgi: ok = runCgi(handler, errorText); break;
    case kHandlerFastCgi: ok = runFastCgi(handler, errorText); break;
    case kHandlerAdmin: ok = runAdmin(handler, errorText); break;
    default: break;
    }
    if (!ok) {
        keepAlive_ = false;
        writeLog(&httpService_->log(), handler.kind == kHandlerAdmin ? kLogWarning : kLogError, "HTTPSRV[%d]: %s",
                 static_cast<int>(workerId_), errorText.c_str());
        sendErrorPage(errorText);
    }
    environment_ = RequestEnvironment();
}

void ConnectionHttpsrv::sendErrorPage(const RcString& errorText) {
    sendText(std::string(kErrorPageHeader) +
             "<HTML>\r\n<HEAD><META http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"></HEAD>\r\n"
             "<BODY>\r\n<PRE>Ocorreu um erro ao chamar o aplicativo associado ao seu pedido. Segue uma descrição do "
             "erro:\r\n" +
             htmlEscape(errorText.c_str()) + "\r\n</PRE>\r\n");
}

int ConnectionHttpsrv::readBody(char* buffer, int length) {
    CV_IPv4Socket* s = socket();
    if (!s || length <= 0) return 0;
    const int n = s->readBuffered(buffer, length);
    return n > 0 ? n : 0;
}
