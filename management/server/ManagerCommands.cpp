#include "management/server/ManagerCommands.h"

#include <cstring>

const char* const kTextMustLogIn = "Usuário tem que se autenticar";
const char* const kTextNotForRegular = "Comando indisponível para usuários regulares ou inexistentes";

uint32_t stateMask(int32_t loginState) {
    switch (loginState) {
        case kRoleNone: return kStateNotLoggedIn;
        case kRoleRegular: return kStateRegular;
        case kRoleAuditor: return kStateAuditor;
        default: return kStateAdministrator;
    }
}

void ManagerCommandTable::add(const ManagerCommandRow& row) {
    std::lock_guard<std::mutex> hold(lock_);
    rows_.push_back(row);
}

bool ManagerCommandTable::find(const RcString& target, const RcString& command, bool hasCommand,
                               int32_t loginState, ManagerCommandRow& row) const {
    const uint32_t mask = stateMask(loginState);
    std::lock_guard<std::mutex> hold(lock_);
    for (const ManagerCommandRow& r : rows_) {
        if ((r.states & mask) == 0) continue;
        const bool targetMatches = std::strcmp(r.target, "@") == 0
                                       ? target.c_str()[0] == '@'
                                       : target == r.target;
        if (!targetMatches) continue;
        if (r.command && (!hasCommand || command != r.command)) continue;
        row = r;
        return true;
    }
    return false;
}

const char* ManagerCommandTable::refusalText(int32_t loginState) {
    switch (stateMask(loginState)) {
        case kStateNotLoggedIn: return kTextMustLogIn;
        case kStateRegular:
        case kStateAuditor: return kTextNotForRegular;
        default: return "";
    }
}

void ManagerCommandTable::clear() {
    std::lock_guard<std::mutex> hold(lock_);
    rows_.clear();
}

int ManagerCommandTable::count() const {
    std::lock_guard<std::mutex> hold(lock_);
    return static_cast<int>(rows_.size());
}

ManagerCommandTable& managerCommands() {
    static ManagerCommandTable* table = new ManagerCommandTable;   // lives as long as the process
    return *table;
}
