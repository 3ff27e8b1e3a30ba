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
#include "management/httpsrv/win/PrivatePipe.h"

namespace {

constexpr int kClientPiece = 4088;

bool sendToInstance(FastCgiInstance& instance, const std::string& bytes) {
    return writePipe(instance.pipe.get(), bytes.data(), bytes.size());
}

// The instance's pipe as the record reader reads it, while the client's socket is watched:
// a client that left ends the reading (-1).
class InstanceBytes : public ByteSource {
public:
    explicit InstanceBytes(PipeWatch& watch) : watch_(watch) {}
    int readSome(char* buffer, int length) override {
        for (;;) {
            int n = 0;
            switch (watch_.read(buffer, length, n, INFINITE)) {
            case PipeWatch::kData:
                if (n > 0) return n;
                continue;
            case PipeWatch::kClientLeft:
                clientLeft_ = true;
                return -1;
            default:
                return 0;
            }
        }
    }
    bool clientLeft() const { return clientLeft_; }

private:
    PipeWatch& watch_;
    bool clientLeft_ = false;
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
    if ((!instance->pipe && !pool.startInstance(instance)) || !sendToInstance(*instance, opening)) {
        if (instance->pipe) std::printf("error sending params\n");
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
    std::string output, rest;
    // Bytes a client sends meanwhile are its next request: they stay unread; only its
    // close is watched.
    PipeWatch watch(instance->pipe.get(), client ? client->handle() : INVALID_SOCKET);
    InstanceBytes fromInstance(watch);
    if (!watch.ready()) failed = true;
    while (!failed) {
        int status = -1;
        const fastcgi::ReplyRecord r = fastcgi::readReplyRecord(fromInstance, output, status);
        if (fromInstance.clientLeft()) {
            failed = true;
            break;
        }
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
