// A chain engine that trusts the VPN test peer's root alone, for the life of the object
// (the certificate check of the tunnel's client goes through it).
#pragma once

#include <memory>

namespace testsupport {

class TrustTestRoot {
public:
    TrustTestRoot();
    ~TrustTestRoot();
    bool ready() const;

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace testsupport
