#include "vpn/client/win/VpnSslClient.h"

#include <ctime>

#include "core/log/Log.h"
#include "core/net/win/AbSocket.h"
#include "core/net/win/SessionTable.h"
#include "core/records/ParamSerializer.h"
#include "core/records/SmallRecords.h"
#include "core/service/ServiceTexts.h"
#include "core/text/AsciiCase.h"
#include "vpn/nethelper/win/VpnNethelper.h"
#include "vpn/tunnel/win/SchannelTunnelTls.h"
#include "vpn/tunnel/win/VpnControl.h"
#include "vpn/tunnel/win/VpnTunel.h"

namespace {

std::mutex g_providerLock;
std::shared_ptr<VpnNethelperProvider> g_provider;   // guarded by g_providerLock
std::atomic<DWORD> g_retrySliceMs{VpnSslClient::kRetrySliceMs};

// Holds a reference on the parameters for one attempt (taken by acquireParams).
struct ParamsHold {
    explicit ParamsHold(ServiceParams* p) : p(p) {}
    ~ParamsHold() {
        if (p) p->release();
    }
    ServiceParams* p;
};

uint64_t nowSeconds() { return uint64_t(std::time(nullptr)); }

}  // namespace

bool activateVpnAdapter(VpnNethelperProvider* provider, Service& service) {
    RcString errorText;
    if (provider && provider->activateAdapter(errorText)) return true;
    if (!provider) errorText = "ajudante de rede ausente";
    writeLog(&service.log(), kLogError, "%s: Ativando o adaptador virtual: %s", service.typeName(), errorText.c_str());
    service.setState(kServiceError);
    return false;
}

void VpnSslClient::setNethelperProvider(std::shared_ptr<VpnNethelperProvider> provider) {
    std::lock_guard<std::mutex> g(g_providerLock);
    g_provider = std::move(provider);
}

std::shared_ptr<VpnNethelperProvider> VpnSslClient::nethelperProvider() {
    std::lock_guard<std::mutex> g(g_providerLock);
    return g_provider;
}

void VpnSslClient::setRetrySliceForTests(DWORD milliseconds) { g_retrySliceMs.store(milliseconds); }

VpnSslClient::VpnSslClient() : Service(true, false), stopEvent_(::CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}

VpnSslClient::~VpnSslClient() { endThread(); }

bool VpnSslClient::setParams(ServiceParams* params, RcString& errorText) {
    auto* next = dynamic_cast<VpnSslClientParams*>(params);
    if (!next) {
        errorText = "Invalid configuration structure";
        return false;
    }
    auto* old = dynamic_cast<VpnSslClientParams*>(this->params());
    const RcString oldPassword = old ? old->password : RcString();
    if (!Service::setParams(params, errorText)) return false;
    // A client that sends the record back without the password keeps the stored one.
    if (oldPassword.length() > 0 && next->password.length() == 0) next->password = oldPassword;
    forgetTypedCredentials();
    std::lock_guard<std::mutex> g(threadLock_);
    if (tunnel_) tunnel_->stop();   // reconnect at once with the new parameters
    return true;
}

void VpnSslClient::refreshLiveFields() {
    if (auto* p = dynamic_cast<VpnSslClientParams*>(params())) {
        p->connState = connState_.load();
        p->connIpv4 = vpnAddress_.load();
    }
}

bool VpnSslClient::acceptNewParams(const ServiceParams& params, RcString& errorText) {
    auto* p = dynamic_cast<const VpnSslClientParams*>(&params);
    const char* text = nullptr;
    if (p && unusableClientField(*p, &text)) {
        errorText = text;
        return false;
    }
    return true;
}

bool VpnSslClient::command(const char* name, ParamSerializer* serializer, RcString& errorText) {
    refreshLiveFields();
    if (name && equalsAsciiNoCase(name, "LOGIN")) return loginCommand(serializer, errorText);
    return Service::command(name, serializer, errorText);
}

bool VpnSslClient::loginCommand(ParamSerializer* serializer, RcString& errorText) {
    LoginParams login;
    if (!serializer || !serializer->load(login)) {
        errorText = kTextBadCommandParams;
        return false;
    }
    // A running instance is left as it is, as START leaves it.
    if (state() != kServiceRunning) {
        std::lock_guard<std::mutex> g(credentialsLock_);
        typedCredentials_ = true;
        typedUser_ = login.login;
        typedPassword_ = login.password;
    }
    const bool started = Service::command("START", serializer, errorText);
    if (state() != kServiceRunning) forgetTypedCredentials();
    return started;
}

void VpnSslClient::forgetTypedCredentials() {
    std::lock_guard<std::mutex> g(credentialsLock_);
    typedCredentials_ = false;
    typedUser_.clear();
    typedPassword_.clear();
}

void VpnSslClient::fillInfo(ServiceInfo& info) {
    Service::fillInfo(info);
    if (auto* p = dynamic_cast<VpnSslClientParams*>(params())) info.port = p->server;
}

void VpnSslClient::start() {
    {
        // A run that ended in ERROR set that state as its thread's last step: let the thread
        // finish leaving before this start looks at it.
        HANDLE ending = nullptr;
        {
            std::lock_guard<std::mutex> g(threadLock_);
            if (state() == kServiceError) ending = thread_.get();
        }
        if (ending) ::WaitForSingleObject(ending, kEndingWaitMs);
    }
    {
        std::lock_guard<std::mutex> g(threadLock_);
        if (threadRunning_.load()) {
            writeLog(&log(), kLogWarning, "%s: conexão já em andamento", kTypeName);
            return;
        }
        // A stored record that CREATE or SET_CONFIG would refuse now (RESTORE_CONFIG
        // brings it back as it was) cannot connect: no thread, and the log says why.
        if (auto* p = dynamic_cast<VpnSslClientParams*>(params())) {
            const char* text = nullptr;
            if (const char* field = unusableClientField(*p, &text)) {
                writeLog(&log(), kLogError, "%s: Conexão não iniciada: campo %s: %s", kTypeName, field, text);
                setState(kServiceError);
                return;
            }
        }
        thread_.reset();   // a thread that ended on its own
        stop_.store(false);
        ::ResetEvent(stopEvent_.get());
        connState_.store(kConnIdle);
        // From STOPPED, so that the wait below sees the new thread's RUNNING, not what the
        // previous run left (ERROR when it ended on its own).
        setState(kServiceStopped);
        threadRunning_.store(true);
        thread_.reset(::CreateThread(nullptr, 0, &VpnSslClient::threadEntry, this, 0, nullptr));
        if (!thread_.valid()) {
            threadRunning_.store(false);
            writeLog(&log(), kLogError, "%s: thread de conexão não pôde ser criado: erro %lu", kTypeName,
                     ::GetLastError());
            setState(kServiceError);
            return;
        }
    }
    for (int i = 0; i < 20 && state() == kServiceStopped; ++i) ::Sleep(100);
    if (state() == kServiceRunning) Service::start();
}

void VpnSslClient::stop() {
    endThread();
    forgetTypedCredentials();
    Service::stop();
}

void VpnSslClient::endThread() {
    stop_.store(true);
    ::SetEvent(stopEvent_.get());
    HANDLE thread = nullptr;
    {
        std::lock_guard<std::mutex> g(threadLock_);
        if (tunnel_) tunnel_->stop();
        thread = thread_.get();
    }
    if (!thread) return;
    // Waited for without the lock: the thread takes it to publish and clear its tunnel.
    const DWORD w = ::WaitForSingleObject(thread, kStopWaitMs);
    std::lock_guard<std::mutex> g(threadLock_);
    if (thread_.get() != thread) return;   // another stop closed it meanwhile
    if (w != WAIT_OBJECT_0) {
        writeLog(nullptr, kLogError, "Serviço %s não encerrou a tempo. Matando o Thread..", kTypeName);
        if (!::TerminateThread(thread, 1))
            writeLog(nullptr, kLogError, "%s: TerminateThread falhou: erro %lu", kTypeName, ::GetLastError());
        threadRunning_.store(false);
        tunnel_ = nullptr;
        setState(kServiceStopped);
    }
    thread_.reset();   // closed once, after the wait
}

DWORD WINAPI VpnSslClient::threadEntry(void* self) {
    auto* me = static_cast<VpnSslClient*>(self);
    me->connectionThread();
    me->threadRunning_.store(false);
    return 0;
}

std::unique_ptr<AbSocket> VpnSslClient::connectServer(const char* host, uint16_t port) {
    const uint32_t address = resolveHost(host);
    if (address == 0xFFFFFFFFu) return nullptr;
    auto socket = std::make_unique<AbSocket>();
    socket->setHandle(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    if (!socket->handle()) return nullptr;
    UniqueHandle connected(::CreateEventA(nullptr, TRUE, FALSE, nullptr));
    if (!connected.valid() || ::WSAEventSelect(socket->handle(), connected.get(), FD_CONNECT) != 0) return nullptr;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = address;
    to.sin_port = htons(port);
    if (::connect(socket->handle(), reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 &&
        ::WSAGetLastError() != WSAEWOULDBLOCK)
        return nullptr;
    HANDLE waits[2] = {connected.get(), stopEvent_.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) != WAIT_OBJECT_0) return nullptr;
    WSANETWORKEVENTS events{};
    if (::WSAEnumNetworkEvents(socket->handle(), connected.get(), &events) != 0 ||
        !(events.lNetworkEvents & FD_CONNECT) || events.iErrorCode[FD_CONNECT_BIT] != 0)
        return nullptr;
    // Back to a plain blocking socket for the handshake.
    if (::WSAEventSelect(socket->handle(), nullptr, 0) != 0 || !socket->setNonBlocking(false)) return nullptr;
    return socket;
}

std::shared_ptr<tunnel::TunnelTlsContext> VpnSslClient::newTlsContext() { return tunnel::newSchannelClientTls(); }

bool VpnSslClient::waitSlices(int slices) {
    for (int i = 0; i < slices; ++i) {
        if (stop_.load()) return false;
        ::WaitForSingleObject(stopEvent_.get(), g_retrySliceMs.load());
    }
    return !stop_.load();
}

void VpnSslClient::connectionThread() {
    setState(kServiceRunning);
    ::WaitForSingleObject(stopEvent_.get(), 500);
    std::shared_ptr<VpnNethelperProvider> provider = nethelpers();
    if (!activateVpnAdapter(provider.get(), *this)) return;
    uint64_t lastReport = 0;
    int failures = 0;
    bool longMode = false;
    while (!stop_.load()) {
        ParamsHold hold(acquireParams());
        auto* p = dynamic_cast<VpnSslClientParams*>(hold.p);
        if (!p) break;
        if (attempt(*p, lastReport)) {
            failures = 0;
            longMode = false;
        }
        if (failures == 6) {
            writeLog(&log(), kLogInfo, "%s: Will retry every 10 minutes to save network resources.", kTypeName);
            longMode = true;
        }
        const bool restartAdapter = longMode || failures == 2;
        if (restartAdapter) provider->stopAdapter();
        if (failures != 0) waitSlices(longMode ? kLongWaitSlices : kShortWaitSlices);
        ++failures;
        if (restartAdapter && !activateVpnAdapter(provider.get(), *this)) return;
    }
    provider->stopAdapter();
    setState(kServiceStopped);
}

bool VpnSslClient::attempt(VpnSslClientParams& p, uint64_t& lastReport) {
    connState_.store(kConnConnecting);
    std::unique_ptr<AbSocket> socket = connectServer(p.server.c_str(), uint16_t(p.port));
    if (!socket) {
        connState_.store(kConnServerUnreachable);
        if (stop_.load()) return false;
        if (nowSeconds() - lastReport > kReportIntervalSeconds) {
            writeLog(&log(), kLogWarning, "%s: Servidor %s indisponível. A conexão será reiniciada a cada 30 segundos",
                     kTypeName, p.server.c_str());
            lastReport = nowSeconds();
        }
        return false;
    }
    uint16_t serverPort = 0;
    uint32_t serverAddress = 0;
    Session* session = socket->queryPeerAddress(&serverPort, &serverAddress)
                           ? nullptr
                           : findOrCreateSession(serverAddress, nullptr, true);
    RcString user = p.userName;
    RcString password = p.password;
    {
        std::lock_guard<std::mutex> g(credentialsLock_);
        if (typedCredentials_) {
            user = typedUser_;
            password = typedPassword_;
        }
    }
    TunnelPtr tunnel(new VpnTunel(this, std::move(socket), session));
    tunnel->setServer(false);
    tunnel->setStateWords(&connState_, &vpnAddress_);
    tunnel->setTlsContext(newTlsContext());
    tunnel->setServerName(p.server);
    tunnel->setUserName(user);
    auto* control = new VpnControl(*tunnel, this, nethelpers());
    control->setCredentials(user, password);
    control->ownConfig().localIp = p.localIf;
    control->ownConfig().localMask = p.localMask;
    control->ownConfig().gateway = p.isGateway;
    control->setTestServerPort(p.testServerPort);
    tunnel->joinService();   // listed with the service's connections and in its session from here on
    // The tunnel keeps the session from here on; until it had joined, this thread's use kept
    // the sweep from ending the session under it.
    if (session) session->release(false);
    {
        std::lock_guard<std::mutex> g(threadLock_);
        tunnel_ = tunnel.get();
    }
    if (stop_.load()) tunnel->stop();
    tunnel->run();
    bool wasUp = false;
    if (!tunnel->tlsReached()) {
        if (nowSeconds() - lastReport > kReportIntervalSeconds) {
            writeLog(&log(), kLogWarning,
                     "%s: Servidor %s está indisponível ou não é SSL. A conexão será reiniciada a cada 30 segundos",
                     kTypeName, p.server.c_str());
            lastReport = nowSeconds();
        }
    } else {
        const int32_t state = connState_.load();
        wasUp = state == kConnUp || state == kConnLimited;
    }
    {
        std::lock_guard<std::mutex> g(threadLock_);
        tunnel_ = nullptr;
    }
    return wasUp;
}
