#include "vpn/nethelper/win/FirewallRules.h"

#include <winsock2.h>
#include <windows.h>
#include <netfw.h>
#include <oleauto.h>

#include <cstdio>
#include <mutex>

namespace {

constexpr long kAnyProtocol = 256;   // NET_FW_IP_PROTOCOL_ANY, which this SDK's header lacks

// Every thread that touches the firewall's objects joins the multithreaded apartment
// once and stays in it: the objects are made there and may then be used from any of its
// threads, and an apartment left behind by an ended call could not be joined again.
HRESULT joinMultithreadedApartment() {
    thread_local bool tried = false;
    thread_local HRESULT joined = E_FAIL;
    if (!tried) {
        joined = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        tried = true;
    }
    return joined;
}

bool inApartment() {
    const HRESULT hr = joinMultithreadedApartment();
    if (SUCCEEDED(hr)) return true;
    std::printf("CoInitializeEx failed: 0x%08lx\n", static_cast<unsigned long>(hr));
    std::fflush(stdout);
    return false;
}

void printFailure(const char* format, HRESULT hr) {
    std::printf(format, static_cast<unsigned long>(hr));
    std::fflush(stdout);
}

template <typename T>
class ComPtr {
public:
    ComPtr() = default;
    ~ComPtr() { reset(); }
    ComPtr(const ComPtr&) = delete;
    ComPtr& operator=(const ComPtr&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    T** put() {
        reset();
        return &p_;
    }
    void** putVoid() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_) p_->Release();
        p_ = nullptr;
    }

private:
    T* p_ = nullptr;
};

class Bstr {
public:
    explicit Bstr(const std::string& text) {
        const int n = ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), int(text.size()), nullptr, 0);
        b_ = ::SysAllocStringLen(nullptr, UINT(n > 0 ? n : 0));
        if (b_ && n > 0) ::MultiByteToWideChar(CP_ACP, 0, text.c_str(), int(text.size()), b_, n);
    }
    Bstr() = default;
    ~Bstr() { ::SysFreeString(b_); }
    Bstr(const Bstr&) = delete;
    Bstr& operator=(const Bstr&) = delete;
    BSTR get() const { return b_; }
    BSTR* put() {
        ::SysFreeString(b_);
        b_ = nullptr;
        return &b_;
    }
    bool valid() const { return b_ != nullptr; }
    std::string text() const {
        if (!b_) return std::string();
        const int length = int(::SysStringLen(b_));
        const int n = ::WideCharToMultiByte(CP_ACP, 0, b_, length, nullptr, 0, nullptr, nullptr);
        std::string out(size_t(n > 0 ? n : 0), '\0');
        if (n > 0) ::WideCharToMultiByte(CP_ACP, 0, b_, length, &out[0], n, nullptr, nullptr);
        return out;
    }

private:
    BSTR b_ = nullptr;
};

class ComFirewallRules : public FirewallRules {
public:
    ComFirewallRules() {
        if (!inApartment()) return;
        HRESULT hr = ::CoCreateInstance(__uuidof(NetFwPolicy2), nullptr, CLSCTX_INPROC_SERVER,
                                        __uuidof(INetFwPolicy2), policy_.putVoid());
        if (FAILED(hr)) {
            printFailure("CoCreateInstance for INetFwPolicy2 failed: 0x%08lx\n", hr);
            printFailure("WFCOMInitialize failed: 0x%08lx\n", hr);
            policy_.reset();
            return;
        }
        hr = policy_->get_Rules(rules_.put());
        if (FAILED(hr)) {
            printFailure("get_Rules failed: 0x%08lx\n", hr);
            rules_.reset();
            policy_.reset();
        }
    }

    ~ComFirewallRules() override {
        // Releasing needs the apartment the objects were made in.
        if (!rules_.get() && !policy_.get()) return;
        if (!inApartment()) return;   // the pointers are left rather than released from outside it
        rules_.reset();
        policy_.reset();
    }

    bool isOpen() const override { return rules_.get() != nullptr; }

    bool add(const FirewallRule& rule) override {
        if (!isOpen() || !inApartment()) return false;
        long profiles = 0;
        HRESULT hr = policy_->get_CurrentProfileTypes(&profiles);
        if (FAILED(hr)) {
            printFailure("get_CurrentProfileTypes failed: 0x%08lx\n", hr);
            return false;
        }
        ComPtr<INetFwRule> r;
        hr = ::CoCreateInstance(__uuidof(NetFwRule), nullptr, CLSCTX_INPROC_SERVER, __uuidof(INetFwRule), r.putVoid());
        if (FAILED(hr)) {
            printFailure("CoCreateInstance for Firewall Rule failed: 0x%08lx\n", hr);
            return false;
        }
        const Bstr name(rule.name), description(rule.description), local(rule.localAddresses),
            remote(rule.remoteAddresses), group(rule.group), lan(std::string("LAN"));
        hr = r->put_Name(name.get());
        if (SUCCEEDED(hr)) hr = r->put_Description(description.get());
        if (SUCCEEDED(hr)) hr = r->put_Protocol(kAnyProtocol);
        if (SUCCEEDED(hr)) hr = r->put_LocalAddresses(local.get());
        if (SUCCEEDED(hr)) hr = r->put_RemoteAddresses(remote.get());
        if (SUCCEEDED(hr)) hr = r->put_Grouping(group.get());
        if (SUCCEEDED(hr)) hr = r->put_InterfaceTypes(lan.get());
        if (SUCCEEDED(hr)) hr = r->put_Profiles(NET_FW_PROFILE2_ALL);
        if (SUCCEEDED(hr)) hr = r->put_Action(NET_FW_ACTION_ALLOW);
        if (SUCCEEDED(hr)) hr = r->put_Enabled(VARIANT_TRUE);
        if (FAILED(hr)) {
            printFailure("Firewall Rule property failed: 0x%08lx\n", hr);
            return false;
        }
        if (rule.onInterface && !putInterface(*r.get(), rule.interfaceName)) return false;
        hr = rules_->Add(r.get());
        if (FAILED(hr)) {
            printFailure("Firewall Rule Add failed: 0x%08lx\n", hr);
            return false;
        }
        return true;
    }

    bool remove(const std::string& name) override {
        if (!isOpen() || !inApartment()) return false;
        const Bstr b(name);
        const HRESULT hr = rules_->Remove(b.get());
        if (FAILED(hr)) {
            printFailure("Firewall Rule Remove failed: 0x%08lx\n", hr);
            return false;
        }
        return true;
    }

    bool listGroup(const std::string& group, std::vector<std::string>& names) override {
        names.clear();
        if (!isOpen() || !inApartment()) return false;
        ComPtr<IUnknown> unknown;
        HRESULT hr = rules_->get__NewEnum(unknown.put());
        ComPtr<IEnumVARIANT> items;
        if (SUCCEEDED(hr)) hr = unknown->QueryInterface(__uuidof(IEnumVARIANT), items.putVoid());
        if (FAILED(hr)) {
            printFailure("Firewall Rules enumeration failed: 0x%08lx\n", hr);
            return false;
        }
        for (;;) {
            VARIANT v;
            ::VariantInit(&v);
            ULONG fetched = 0;
            hr = items->Next(1, &v, &fetched);
            if (hr != S_OK || fetched == 0) {
                ::VariantClear(&v);
                break;
            }
            ComPtr<INetFwRule> r;
            if (v.vt == VT_DISPATCH && v.pdispVal &&
                SUCCEEDED(v.pdispVal->QueryInterface(__uuidof(INetFwRule), r.putVoid()))) {
                Bstr grouping, name;
                if (SUCCEEDED(r->get_Grouping(grouping.put())) && grouping.valid() && grouping.text() == group &&
                    SUCCEEDED(r->get_Name(name.put())))
                    names.push_back(name.text());
            }
            ::VariantClear(&v);
        }
        if (FAILED(hr)) {
            printFailure("Firewall Rules enumeration failed: 0x%08lx\n", hr);
            return false;
        }
        return true;
    }

private:
    // The rule's interfaces: a one-element array holding the connection name.
    static bool putInterface(INetFwRule& rule, const std::string& connection) {
        SAFEARRAY* array = ::SafeArrayCreateVector(VT_VARIANT, 0, 1);
        if (!array) {
            std::printf("SafeArrayCreateVector failed\n");
            std::fflush(stdout);
            return false;
        }
        VARIANT element;
        ::VariantInit(&element);
        element.vt = VT_BSTR;
        const Bstr name(connection);
        element.bstrVal = name.get();
        LONG at = 0;
        if (FAILED(::SafeArrayPutElement(array, &at, &element))) {   // copies the string
            ::SafeArrayDestroy(array);
            std::printf("SafeArrayPutElement failed\n");
            std::fflush(stdout);
            return false;
        }
        VARIANT interfaces;
        ::VariantInit(&interfaces);
        interfaces.vt = VT_ARRAY | VT_VARIANT;
        interfaces.parray = array;
        const HRESULT hr = rule.put_Interfaces(interfaces);
        ::VariantClear(&interfaces);   // destroys the array
        if (FAILED(hr)) {
            printFailure("Firewall Rule property failed: 0x%08lx\n", hr);
            return false;
        }
        return true;
    }

    ComPtr<INetFwPolicy2> policy_;
    ComPtr<INetFwRules> rules_;
};

std::mutex g_openerLock;   // guards g_opener
FirewallRulesOpener g_opener;

}  // namespace

std::unique_ptr<FirewallRules> openComFirewallRules() { return std::make_unique<ComFirewallRules>(); }

std::unique_ptr<FirewallRules> openFirewallRules() {
    FirewallRulesOpener opener;
    {
        std::lock_guard<std::mutex> g(g_openerLock);
        opener = g_opener;
    }
    std::unique_ptr<FirewallRules> rules = opener ? opener() : nullptr;
    return rules ? std::move(rules) : openComFirewallRules();
}

FirewallRulesOpener setFirewallRulesOpener(FirewallRulesOpener opener) {
    std::lock_guard<std::mutex> g(g_openerLock);
    FirewallRulesOpener previous = std::move(g_opener);
    g_opener = std::move(opener);
    return previous;
}
