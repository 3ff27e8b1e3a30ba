// The command table of the control protocol: which (target, command word) pairs each
// login state may send, and the handler that serves them. Rows are tried in order; the
// first whose target, command word and login states match serves the request. A target
// "@" stands for any running instance ("@name"); a null command word for any (or none).
// A request that no row serves is refused with the text of the caller's state.
//
// Other modules add their rows (addManagerCommand) at program start, before the
// management service runs.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "core/records/StateCodes.h"
#include "core/text/RcString.h"

class ParamSerializer;

// Login states as masks of the rows.
enum ManagerStateMask : uint32_t {
    kStateNotLoggedIn = 1u << 0,
    kStateAdministrator = 1u << 1,
    kStateRegular = 1u << 2,
    kStateAuditor = 1u << 3,
    kStateRegularOrAuditor = kStateRegular | kStateAuditor,
};

// The mask of a login state (LoginRole; any other non-zero value counts as administrator).
uint32_t stateMask(int32_t loginState);

extern const char* const kTextMustLogIn;        // "Usuário tem que se autenticar"
extern const char* const kTextNotForRegular;    // "Comando indisponível para usuários regulares ou inexistentes"

// One request as the handlers see it. A handler loads its argument from `serializer`,
// saves its reply record into it, and returns false with `errorText` set on failure.
struct ManagerCall {
    ManagerCall(const RcString& target, const RcString& command, bool hasCommand, ParamSerializer& serializer,
                RcString& errorText, int32_t loginState, void* connection)
        : target(target), command(command), hasCommand(hasCommand), serializer(serializer), errorText(errorText),
          loginState(loginState), connection(connection) {}

    const RcString& target;
    const RcString& command;   // empty when the request had no command word
    bool hasCommand;
    ParamSerializer& serializer;
    RcString& errorText;
    int32_t loginState;
    void* connection;          // the connection serving the request (the server's own type)

    // What a handler asks of the request loop.
    int32_t newLoginState = -1;        // a login succeeded: the new state
    RcString newUserName;              // ... and the user's name
    RcString handOverQueue;            // the connection becomes a stream of this event queue
    bool failedLogin = false;          // a refused login: pause before the reply
};

using ManagerHandler = bool (*)(ManagerCall& call);

struct ManagerCommandRow {
    const char* target;       // exact word, or "@" for any instance
    const char* command;      // exact word, or null for any
    uint32_t states;          // ManagerStateMask bits
    ManagerHandler handler;
    bool withoutLock = false; // runs without the management lock (LOGIN_BY_TOKEN)
    bool loginAttempt = false; // waits for its address's turn (LoginTurns.h) before it runs
};

class ManagerCommandTable {
public:
    void add(const ManagerCommandRow& row);
    // The serving row for the request, copied into `row`; false when none.
    bool find(const RcString& target, const RcString& command, bool hasCommand, int32_t loginState,
              ManagerCommandRow& row) const;
    // The refusal text for a request that no row serves.
    static const char* refusalText(int32_t loginState);
    void clear();
    int count() const;

private:
    mutable std::mutex lock_;   // rows_
    std::vector<ManagerCommandRow> rows_;
};

// The process's table (the management service's built-in rows are added when the
// MANAGER type is registered).
ManagerCommandTable& managerCommands();
inline void addManagerCommand(const ManagerCommandRow& row) { managerCommands().add(row); }
