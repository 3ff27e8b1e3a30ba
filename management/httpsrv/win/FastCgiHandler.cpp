// One request through a FastCGI instance of the pool: BEGIN_REQUEST, the parameters, the
// body and the end of the input go out; the program's output comes back as the reply,
// chunked when the client keeps its connection.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <string>

#include "core/log/Log.h"
#include "core/net/win/CV_IPv4Socket.h"
#include "core/sys/win/Handles.h"
#include "management/httpsrv/FastCgiRecords.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "management/httpsrv/win/HttpsrvService.h"
#include "management/httpsrv/win/PrivatePipe.h"

namespace {

constexpr int kClientPiece = 4088;

// The writes to an instance's program: a piece it takes none of within the silence limit
// stops them (`stalled`).
class InstanceWrites {
public:
    InstanceWrites(FastCgiInstance& instance, DWORD limitMs)
        : instance_(instance), limitMs_(limitMs), event_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
    bool ready() const { return static_cast<bool>(event_); }
    bool send(const std::string& bytes) {
        bool stalled = false;
        const bool ok =
            writePipeWithin(instance_.pipe.get(), event_.get(), bytes.data(), bytes.size(), limitMs_, stalled);
        stalled_ = stalled_ || stalled;
        return ok;
    }
    bool stalled() const { return stalled_; }

private:
    FastCgiInstance& instance_;
    const DWORD limitMs_;
    UniqueHandle event_;
    bool stalled_ = false;
};

// The instance's pipe as the record reader reads it, while the client's socket is watched:
// a client that left ends the reading (-1), and so does a program that writes nothing for
// the silence limit; the end of the pipe gives 0.
class InstanceBytes : public ByteSource {
public:
    InstanceBytes(PipeWatch& watch, DWORD limitMs) : watch_(watch), limitMs_(limitMs) {}
    int readSome(char* buffer, int length) override {
        for (;;) {
            int n = 0;
            switch (watch_.read(buffer, length, n, limitMs_)) {
            case PipeWatch::kData:
                if (n > 0) return n;
                continue;
            case PipeWatch::kClientLeft:
                clientLeft_ = true;
                return -1;
            case PipeWatch::kSilent:
                silent_ = true;
                return -1;
            default:
                return 0;
            }
        }
    }
    bool clientLeft() const { return clientLeft_; }
    bool silent() const { return silent_; }

private:
    PipeWatch& watch_;
    const DWORD limitMs_;
    bool clientLeft_ = false;
    bool silent_ = false;
};

// The request body, read whole before a program is taken, so that a client that sends it
// slowly holds its own worker only, never one of the program's few instances. The first
// 64 KB stay in memory, the rest goes to a temporary file deleted when closed; what one
// body and all the waiting bodies together may store is bounded (StoredBodyShare below).
class SpooledBody {
public:
    static constexpr size_t kInMemory = 64 * 1024;

    bool append(const char* data, size_t length) {
        const size_t room = kInMemory - memory_.size();
        const size_t kept = length < room ? length : room;
        memory_.append(data, kept);
        data += kept;
        length -= kept;
        if (length == 0) return true;
        if (!file_ && !openFile()) return false;
        DWORD written = 0;
        return ::WriteFile(file_.get(), data, static_cast<DWORD>(length), &written, nullptr) && written == length;
    }
    // Each piece in turn, the memory first; false when reading the file or `send` fails.
    template <class Send>
    bool forEachPiece(Send send) {
        for (size_t at = 0; at < memory_.size(); at += kClientPiece)
            if (!send(memory_.data() + at, std::min(memory_.size() - at, size_t(kClientPiece)))) return false;
        if (!file_) return true;
        if (::SetFilePointer(file_.get(), 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return false;
        char piece[kClientPiece];
        for (;;) {
            DWORD got = 0;
            if (!::ReadFile(file_.get(), piece, sizeof piece, &got, nullptr)) return false;
            if (got == 0) return true;
            if (!send(piece, got)) return false;
        }
    }

private:
    bool openFile() {
        char folder[MAX_PATH + 1];
        char name[MAX_PATH + 1];
        const DWORD n = ::GetTempPathA(sizeof folder, folder);
        if (n == 0 || n > MAX_PATH || !::GetTempFileNameA(folder, "fcb", 0, name)) return false;
        file_.reset(::CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr));
        if (file_) return true;
        if (!::DeleteFileA(name)) std::printf("temporary file %s left behind\n", name);
        return false;
    }

    std::string memory_;
    UniqueHandle file_;
};

std::atomic<int64_t> g_maxStoredBody{ConnectionHttpsrv::kMaxStoredBody};
std::atomic<int64_t> g_storedBodyBudget{ConnectionHttpsrv::kStoredBodyBudget};
std::atomic<int64_t> g_storedBodyBytes{0};   // taken by the bodies of the process waiting now

// A body's share of the process's budget for stored bodies: what of its length goes to the
// temporary file, taken before any of it is read and given back when the request ends. A
// body kept in memory whole takes none, so waiting uploads never turn a small one away.
class StoredBodyShare {
public:
    explicit StoredBodyShare(int64_t bytes) {
        int64_t taken = g_storedBodyBytes.load();
        do {
            if (bytes > g_storedBodyBudget.load() - taken) return;
        } while (!g_storedBodyBytes.compare_exchange_weak(taken, taken + bytes));
        bytes_ = bytes;
        held_ = true;
    }
    StoredBodyShare(const StoredBodyShare&) = delete;
    StoredBodyShare& operator=(const StoredBodyShare&) = delete;
    ~StoredBodyShare() {
        if (held_) g_storedBodyBytes -= bytes_;
    }
    bool held() const { return held_; }

private:
    int64_t bytes_ = 0;
    bool held_ = false;
};

const char* const kBodyTooLarge =
    "HTTP/1.0 413 Request Entity Too Large\r\nConnection: Close\r\nContent-length: 0\r\n\r\n";
const char* const kNoRoomForBody = "HTTP/1.0 503 Service Unavailable\r\nConnection: Close\r\nContent-length: 0\r\n\r\n";

}  // namespace

void ConnectionHttpsrv::setStoredBodyLimitsForTests(int64_t perRequest, int64_t processBudget) {
    g_maxStoredBody = perRequest > 0 ? perRequest : kMaxStoredBody;
    g_storedBodyBudget = processBudget > 0 ? processBudget : kStoredBodyBudget;
}

bool ConnectionHttpsrv::runFastCgi(HandlerInfo& handler, RcString& errorText) {
    const int64_t bodyLength = environment_.bodyLength;
    // The body is stored whole before a program takes it, within the bound of a request and
    // the process's budget: past either it is refused before any of it is read, and the
    // connection closes (the reply keeps nothing alive).
    const int64_t maxStored = g_maxStoredBody.load();
    if (bodyLength > maxStored) {
        writeLog(&httpService().log(), kLogWarning, "HTTPSRV[%d]: %s corpo de %lld bytes recusado: o limite é %lld bytes",
                 static_cast<int>(workerId_), peer_.c_str(), static_cast<long long>(bodyLength),
                 static_cast<long long>(maxStored));
        static_cast<void>(sendText(kBodyTooLarge));
        return true;
    }
    StoredBodyShare share(std::max<int64_t>(bodyLength - int64_t(SpooledBody::kInMemory), 0));
    if (!share.held()) {
        writeLog(&httpService().log(), kLogWarning,
                 "HTTPSRV[%d]: %s corpo de %lld bytes recusado: sem espaço para corpos em espera",
                 static_cast<int>(workerId_), peer_.c_str(), static_cast<long long>(bodyLength));
        static_cast<void>(sendText(kNoRoomForBody));
        return true;
    }
    SpooledBody body;
    {
        int64_t remaining = bodyLength;
        char piece[kClientPiece];
        while (remaining > 0) {
            const int n = readBody(piece, remaining < kClientPiece ? static_cast<int>(remaining) : kClientPiece);
            // A client that stops short, or falls silent, gets nothing: no program ran.
            if (n <= 0) return true;
            if (!body.append(piece, size_t(n))) {
                errorText = "Não foi possível guardar o corpo do pedido";
                return false;
            }
            remaining -= n;
        }
    }
    FastCgiPool& pool = httpService().fastCgiPool();
    FastCgiInstance* instance = pool.acquireInstance(handler.programPath);
    if (!instance) {
        errorText = "Nenhuma instância disponível após 30 segundos de timeout";
        return false;
    }
    const bool chunked = mayKeepAlive();
    const bool head = request_.method == kMethodHead;

    const DWORD silenceMs = programSilenceLimitMs();
    RcString silentText;
    silentText.format("O programa %s ficou %d segundos sem responder", handler.programPath.c_str(),
                      static_cast<int>(silenceMs / 1000));
    // Every failure below leaves the instance's reusable flag clear (it was taken so), so
    // its release ends the program.
    InstanceWrites toInstance(*instance, silenceMs);

    // BEGIN_REQUEST, the parameters and (with no body to follow) the end of the input in
    // one send.
    std::string opening = fastcgi::beginRequest() + fastcgi::paramsRecords(environment_.variables);
    if (bodyLength <= 0) opening += fastcgi::endOfStdin();
    if (!toInstance.ready() || (!instance->pipe && !pool.startInstance(instance)) || !toInstance.send(opening)) {
        const DWORD error = ::GetLastError();
        if (instance->pipe) std::printf("error sending params\n");
        if (toInstance.stalled()) errorText = silentText;
        else
            errorText.format("Não foi possível executar o programa %s, err=%d, msg=%s", handler.programPath.c_str(),
                             static_cast<int>(error), "FastCGI exec error");
        pool.releaseInstance(instance);
        return false;
    }
    bool failed = false;
    bool bodySent = bodyLength <= 0 || body.forEachPiece([&](const char* data, size_t length) {
        return toInstance.send(fastcgi::stdinRecords(data, length));
    });
    if (bodyLength > 0 && bodySent && !toInstance.send(fastcgi::endOfStdin())) bodySent = false;
    if (!bodySent) {
        // Nothing reached the client: the error page, and the connection closes.
        pool.releaseInstance(instance);
        if (toInstance.stalled()) errorText = silentText;
        else errorText.format("O programa FastCGI %s não recebeu o corpo do pedido", handler.programPath.c_str());
        return false;
    }

    keepAlive_ = chunked;
    CV_IPv4Socket* client = socket();
    fastcgi::ReplyHeader header;
    bool headerSent = false;
    std::string output, rest;
    // Bytes a client sends meanwhile are its next request: they stay unread; only its
    // close is watched, and not at all once some are waiting already read (a close behind
    // them is only the end of its sending).
    PipeWatch watch(instance->pipe.get(), client && !client->hasPending() ? client->handle() : INVALID_SOCKET);
    InstanceBytes fromInstance(watch, silenceMs);
    if (!watch.ready()) failed = true;
    // The program fell silent, or its output ended (or broke) before its END_REQUEST.
    bool programFailed = false;
    while (!failed) {
        int status = -1;
        const fastcgi::ReplyRecord r = fastcgi::readReplyRecord(fromInstance, output, status);
        if (fromInstance.clientLeft()) {
            failed = true;
            break;
        }
        if (r == fastcgi::kReplyEnded) {
            if (status == 0) instance->reusable = true;
            break;
        }
        if (r != fastcgi::kReplyOutput) {
            programFailed = true;
            break;
        }
        if (output.empty()) continue;
        if (!headerSent) {
            if (!header.add(output, rest)) {
                if (!header.tooLarge()) continue;
                // The request is given up: the instance is not reused, which ends its program.
                instance->reusable = false;
                pool.releaseInstance(instance);
                keepAlive_ = false;
                errorText.format("O programa FastCGI %s enviou um cabeçalho de resposta maior que %d bytes",
                                 handler.programPath.c_str(), static_cast<int>(fastcgi::ReplyHeader::kMaxHeader));
                return false;
            }
            headerSent = true;
            if (!sendText(header.format(request_.protocol, chunked))) {
                failed = true;
                break;
            }
            output = rest;
            if (output.empty()) continue;
        }
        if (head) continue;
        if (!sendText(chunked ? fastcgi::chunk(output) : output)) {
            failed = true;
            break;
        }
    }
    if (!headerSent) {
        // Nothing reached the client: the error page, and the connection closes.
        instance->reusable = false;
        pool.releaseInstance(instance);
        keepAlive_ = false;
        if (failed) return true;
        if (fromInstance.silent()) errorText = silentText;
        else
            errorText.format("O programa FastCGI %s não enviou o fim do cabeçalho da resposta",
                             handler.programPath.c_str());
        return false;
    }
    if (programFailed) {
        // The reply is cut: no closing chunk, so the client cannot take it for whole, and
        // the connection closes.
        RcString cut = silentText;
        if (!fromInstance.silent())
            cut.format("O programa FastCGI %s parou no meio da resposta", handler.programPath.c_str());
        writeLog(&httpService().log(), kLogError, "HTTPSRV[%d]: %s", static_cast<int>(workerId_), cut.c_str());
        failed = true;
    }
    if (chunked && !failed && !head && !sendText(fastcgi::kLastChunk)) failed = true;
    if (failed) {
        instance->reusable = false;
        keepAlive_ = false;
    }
    pool.releaseInstance(instance);
    return true;
}
