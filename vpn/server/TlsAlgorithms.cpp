#include "vpn/server/TlsAlgorithms.h"

#include <algorithm>

namespace vpnserver {

namespace {

struct Named {
    const char* name;
    uint32_t algorithm;
};

constexpr Named kNamed[] = {{"RC4", kAlgRc4}, {"3DES", kAlg3Des}, {"MD5", kAlgMd5}, {"SHA1", kAlgSha1}};

void addOnce(std::vector<uint32_t>& list, uint32_t algorithm) {
    if (list.size() >= kMaxTlsAlgorithms) return;
    if (std::find(list.begin(), list.end(), algorithm) == list.end()) list.push_back(algorithm);
}

}  // namespace

std::vector<uint32_t> tlsAlgorithmsFor(const std::vector<std::string>& names) {
    std::vector<uint32_t> list;
    if (names.empty()) return list;
    addOnce(list, kAlgRsaSignature);
    addOnce(list, kAlgRsaKeyExchange);
    for (const std::string& name : names)
        for (const Named& n : kNamed)
            if (name == n.name) addOnce(list, n.algorithm);
    return list;
}

}  // namespace vpnserver
