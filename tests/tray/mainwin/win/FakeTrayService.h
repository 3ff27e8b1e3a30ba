// A scripted management service for the main window's tests: a few VPN client instances
// (and one instance of another type) that answer LIST_RUNNING, GET_CONFIG, START, STOP,
// LOGIN, SET_CONFIG, CREATE and DELETE as the real service would, with every state the
// tests set.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "core/records/SmallRecords.h"
#include "core/records/StringSerializer.h"
#include "core/service/ServiceRecords.h"
#include "support/win/FakeControlServer.h"
#include "tray/records/TrayRecords.h"
#include "vpn/records/VpnRecords.h"

struct FakeInstance {
    std::string server;
    std::string user;
    std::string status = "STOPPED";
    int state = 0;
    uint32_t ip = 0;
    bool savePass = true;
};

class FakeTrayService {
public:
    FakeTrayService() : server_([this](const testsupport::FakeRequest& r) { return answer(r); }) {}

    std::string address() const { return server_.address(); }
    std::vector<std::string> words() const { return server_.words(); }
    std::vector<testsupport::FakeRequest> requests() const { return server_.requests(); }
    size_t requestCount() const { return server_.requests().size(); }

    void set(const std::string& instance, FakeInstance i) {
        std::lock_guard<std::mutex> lock(mutex_);
        instances_[instance] = std::move(i);
    }
    void remove(const std::string& instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        instances_.erase(instance);
    }
    FakeInstance get(const std::string& instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        return instances_[instance];
    }
    bool has(const std::string& instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        return instances_.count(instance) != 0;
    }
    // From now on GET_CONFIG of `instance` is refused (it still shows in LIST_RUNNING).
    void refuseConfigOf(const std::string& instance) {
        std::lock_guard<std::mutex> lock(mutex_);
        refusedConfig_ = instance;
    }
    // While set, CREATE and SET_CONFIG are refused with this text.
    void refuseWrites(const std::string& text) {
        std::lock_guard<std::mutex> lock(mutex_);
        refusedWrites_ = text;
    }
    // From now on every request closes its connection and logins are refused.
    void goAway() { away_ = true; }
    // While on, requests (logins too) are read and never answered, as by a service that
    // is stopped in a debugger.
    void hang(bool on = true) { hung_ = on; }
    void dropConnections() { server_.dropConnections(); }
    // The record the CREATE reply carries (its tag is what matters).
    std::string createReply = "<STRING_PARAM>\r\n <string name=\"VALUE\">VPNSSL_CLIENT.9</string>\r\n</STRING_PARAM>\r\n";

private:
    static std::string text(ParamLoader& r) { return StringSerializer::toText(r).c_str(); }

    static std::string instanceOf(const std::string& word) {
        return word.substr(1, word.find(':') - 1);
    }

    testsupport::FakeReply answer(const testsupport::FakeRequest& r) {
        if (away_) return {"", true};
        if (hung_) return {"", false};
        std::lock_guard<std::mutex> lock(mutex_);
        if (r.word == "LOGIN") return testsupport::okReply(
            "<STRING_PARAM>\r\n <string name=\"VALUE\">tok</string>\r\n</STRING_PARAM>\r\n");
        if (r.word == "SERVICES:LIST_RUNNING") {
            ServiceList list;
            ServiceInfo* other = list.services.add();
            other->instance = "SNMP";
            other->service = "SNMP";
            other->status = "RUNNING";
            other->port = "snmp-port";
            for (const auto& [name, i] : instances_) {
                ServiceInfo* info = list.services.add();
                info->instance = name.c_str();
                info->service = "VPNSSL_CLIENT";
                info->status = i.status.c_str();
                info->port = i.server.c_str();
            }
            return testsupport::okReply(text(list));
        }
        if (!refusedWrites_.empty() && (r.word == "SERVICES:VPNSSL_CLIENT:CREATE" ||
                                        r.word.find(":SET_CONFIG") != std::string::npos))
            return testsupport::errReply(refusedWrites_);
        if (r.word == "SERVICES:VPNSSL_CLIENT:CREATE") {
            VpnSslClientParams p;
            StringSerializer reader(RcString(r.body.c_str()));
            if (!reader.load(p)) return testsupport::errReply("parametros invalidos");
            std::string name = "VPNSSL_CLIENT." + std::to_string(instances_.size() + 1);
            instances_[name] = FakeInstance{p.server.c_str(), p.userName.c_str(), "STOPPED", 0, 0, p.savePass};
            return testsupport::okReply(createReply);
        }
        if (r.word.empty() || r.word[0] != '@') return testsupport::errReply("Comando desconhecido");
        const std::string name = instanceOf(r.word);
        auto it = instances_.find(name);
        if (it == instances_.end()) return testsupport::errReply("Servico nao encontrado");
        FakeInstance& i = it->second;
        const std::string command = r.word.substr(r.word.find(':') + 1);
        if (command == "GET_CONFIG") {
            if (name == refusedConfig_) return testsupport::errReply("Erro lendo configuracao");
            VpnSslClientParams p;
            p.server = i.server.c_str();
            p.userName = i.user.c_str();
            p.status = i.status.c_str();
            p.connState = i.state;
            p.connIpv4 = i.ip;
            p.savePass = i.savePass;
            p.password = i.savePass ? "guardada" : "";
            return testsupport::okReply(text(p));
        }
        if (command == "START" || command == "LOGIN") {
            i.status = "RUNNING";
            return testsupport::okReply("");
        }
        if (command == "STOP") {
            i.status = "STOPPED";
            return testsupport::okReply("");
        }
        if (command == "SET_CONFIG") {
            VpnSslClientParams p;
            StringSerializer reader(RcString(r.body.c_str()));
            if (!reader.load(p)) return testsupport::errReply("parametros invalidos");
            i.server = p.server.c_str();
            i.user = p.userName.c_str();
            return testsupport::okReply("");
        }
        if (command == "DELETE") {
            instances_.erase(it);
            VpnClientParams gone;
            gone.service = "VPNSSL_CLIENT";
            return testsupport::okReply(text(gone));
        }
        return testsupport::errReply("Comando desconhecido");
    }

    std::mutex mutex_;
    std::map<std::string, FakeInstance> instances_;
    std::string refusedConfig_;
    std::string refusedWrites_;
    std::atomic<bool> away_{false};
    std::atomic<bool> hung_{false};
    testsupport::FakeControlServer server_;
};
