#include "standins/firewall/win/FakeFirewall.h"

#include <algorithm>

struct FakeFirewall::State {
    mutable std::mutex lock;   // guards everything below but the hook's call
    std::vector<FirewallRule> rules;
    std::vector<std::string> events;
    int sessions = 0;
    bool unreachable = false;
    bool keepEvents = true;
    void note(std::string event) {   // under the lock
        if (keepEvents) events.push_back(std::move(event));
    }
    std::function<void(const FirewallRule&)> beforeAdd;
};

class FakeFirewall::Session : public FirewallRules {
public:
    explicit Session(std::shared_ptr<State> state) : state_(std::move(state)) {
        std::lock_guard<std::mutex> g(state_->lock);
        open_ = !state_->unreachable;
        state_->note(open_ ? "open" : "open refused");
        if (open_) ++state_->sessions;
    }
    ~Session() override {
        if (!open_) return;
        std::lock_guard<std::mutex> g(state_->lock);
        state_->note("close");
        --state_->sessions;
    }
    bool isOpen() const override { return open_; }
    bool add(const FirewallRule& rule) override {
        if (!open_) return false;
        std::function<void(const FirewallRule&)> hook;
        {
            std::lock_guard<std::mutex> g(state_->lock);
            hook = state_->beforeAdd;
        }
        if (hook) hook(rule);
        std::lock_guard<std::mutex> g(state_->lock);
        state_->rules.push_back(rule);
        state_->note("add " + rule.name);
        return true;
    }
    bool remove(const std::string& name) override {
        if (!open_) return false;
        std::lock_guard<std::mutex> g(state_->lock);
        auto it = std::find_if(state_->rules.begin(), state_->rules.end(),
                               [&](const FirewallRule& r) { return r.name == name; });
        if (it == state_->rules.end()) {
            state_->note("remove " + name + " refused");
            return false;
        }
        state_->rules.erase(it);
        state_->note("remove " + name);
        return true;
    }
    bool listGroup(const std::string& group, std::vector<std::string>& names) override {
        names.clear();
        if (!open_) return false;
        std::lock_guard<std::mutex> g(state_->lock);
        state_->note("list " + group);
        for (const FirewallRule& r : state_->rules)
            if (r.group == group) names.push_back(r.name);
        return true;
    }

private:
    std::shared_ptr<State> state_;
    bool open_ = false;
};

FakeFirewall::FakeFirewall() : state_(std::make_shared<State>()) {}

FirewallRulesOpener FakeFirewall::opener() {
    std::shared_ptr<State> state = state_;
    return [state]() -> std::unique_ptr<FirewallRules> { return std::make_unique<Session>(state); };
}

void FakeFirewall::addExisting(const FirewallRule& rule) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->rules.push_back(rule);
}

std::vector<FirewallRule> FakeFirewall::rules() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->rules;
}

std::vector<std::string> FakeFirewall::events() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->events;
}

int FakeFirewall::openSessions() const {
    std::lock_guard<std::mutex> g(state_->lock);
    return state_->sessions;
}

void FakeFirewall::setBeforeAdd(std::function<void(const FirewallRule&)> hook) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->beforeAdd = std::move(hook);
}

void FakeFirewall::setKeepEvents(bool keep) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->keepEvents = keep;
}

void FakeFirewall::setUnreachable(bool unreachable) {
    std::lock_guard<std::mutex> g(state_->lock);
    state_->unreachable = unreachable;
}
