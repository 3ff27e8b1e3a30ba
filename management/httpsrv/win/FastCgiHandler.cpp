// One request through a FastCGI instance of the pool: BEGIN_REQUEST, the parameters, the
// body and the end of the input go out; the program's output comes back as the reply,
// chunked when the client keeps its connection.
#include <cstdio>
#include <string>

#include "core/net/win/CV_IPv4Socket.h"
#include "management/httpsrv/FastCgiRecords.h"
#include "management/httpsrv/win/ConnectionHttpsrv.h"
#include "management/httpsrv/win/FastCgiPool.h"
#include "management/httpsrv/win/HttpsrvService.h"

namespace {

constexpr int kClientPiece = 4088;
constexpr DWORD kWaitStepMs = 2000;

bool sendToInstance(FastCgiInstance& instance, const std::string& bytes) {
    const char* p = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
        const int n = instance.socket->send(p, left > 0x100000 ? 0x100000 : static_cast<int>(left), 0);
        if (n <= 0) return false;
        p += n;
        left -= size_t(n);
    }
    return true;
}

// The instance's connection as the record reader reads it.
class InstanceBytes : public ByteSource {
public:
    explicit InstanceBytes(FastCgiInstance& instance) : instance_(instance) {}
    int readSome(char* buffer, int length) override { return instance_.socket->readBuffered(buffer, length); }

private:
    FastCgiInstance& instance_;
};

}  // namespace

bool ConnectionHttpsrv::runFastCgi(HandlerInfo& handler, RcString& errorText) {
    FastCgiPool& pool = httpService().fastCgiPool();
    FastCgiInstance* instance = pool.acquireInstance(handler.programPath);
    if (!instance) {
        errorText = "Nenhuma instância disponível após 30 segundos de timeout";
        return false;
    }
    const bool chunked = mayKeepAlive();
    const bool head = request_.method == kMethodHead;
    const int64_t bodyLength = environment_.bodyLength;

    // BEGIN_REQUEST, the parameters and (with no body to follow) the end of the input in
    // one send.
    std::string opening = fastcgi::beginRequest() + fastcgi::paramsRecords(environment_.variables);
    if (bodyLength <= 0) opening += fastcgi::endOfStdin();
    if ((!instance->socket && !pool.startInstance(instance)) || !sendToInstance(*instance, opening)) {
        if (instance->socket) std::printf("error sending params\n");
        errorText.format("Não foi possível executar o programa %s, err=%d, msg=%s", handler.programPath.c_str(),
                         static_cast<int>(::GetLastError()), "FastCGI exec error");
        pool.releaseInstance(instance);
        return false;
    }
    bool failed = false;
    bool bodySent = true;
    int64_t remaining = bodyLength;
    char piece[kClientPiece];
    while (remaining > 0) {
        const int n = readBody(piece, remaining < kClientPiece ? static_cast<int>(remaining) : kClientPiece);
        if (n <= 0 || !sendToInstance(*instance, fastcgi::stdinRecords(piece, size_t(n)))) {
            bodySent = false;
            break;
        }
        remaining -= n;
    }
    if (bodyLength > 0 && bodySent && !sendToInstance(*instance, fastcgi::endOfStdin())) bodySent = false;
    if (!bodySent) {
        pool.releaseInstance(instance);   // not reusable: taken with the flag clear
        return true;
    }

    keepAlive_ = chunked;
    CV_IPv4Socket* client = socket();
    fastcgi::ReplyHeader header;
    bool headerSent = false;
    // Bytes a client sends meanwhile are its next request: they stay unread, and the
    // client is no longer watched once some are waiting.
    bool watchClient = client && !client->hasPending();
    std::string output, rest;
    InstanceBytes fromInstance(*instance);
    for (;;) {
        const int ready = waitReadable(kWaitStepMs, instance->socket.get(), watchClient ? client : nullptr);
        if (ready == 0) continue;
        if (ready < 0) {
            failed = true;
            break;
        }
        if (ready == 2) {
            char peek;
            if (::recv(client->handle(), &peek, 1, MSG_PEEK) <= 0) {
                failed = true;
                break;
            }
            watchClient = false;
            continue;
        }
        int status = -1;
        const fastcgi::ReplyRecord r = fastcgi::readReplyRecord(fromInstance, output, status);
        if (r == fastcgi::kReplyEnded && status == 0) instance->reusable = true;
        if (r != fastcgi::kReplyOutput) break;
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
        errorText.format("O programa FastCGI %s não enviou o fim do cabeçalho da resposta", handler.programPath.c_str());
        return false;
    }
    if (chunked && !failed && !head && !sendText(fastcgi::kLastChunk)) failed = true;
    if (failed) {
        instance->reusable = false;
        keepAlive_ = false;
    }
    pool.releaseInstance(instance);
    return true;
}
