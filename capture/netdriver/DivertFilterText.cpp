#include "capture/netdriver/DivertFilterText.h"

namespace {

std::string interfaceList(const std::vector<uint32_t>& interfaces, const char* test) {
    if (interfaces.empty()) return "ifIdx!=1";
    std::string text = "(";
    for (size_t i = 0; i < interfaces.size(); ++i) text += (i ? " or " : "") + std::string(test) + std::to_string(interfaces[i]);
    return text + ")";
}

}  // namespace

DivertFilterTexts divertFilterTexts(const std::vector<InterfaceCapture>& captures) {
    bool network = false, forward = false;
    std::vector<uint32_t> networkList, forwardList;
    std::string clause;
    for (const InterfaceCapture& c : captures) {
        if (c.captIn || c.capOut) {
            network = true;
            if (c.interfaceId != 0) networkList.push_back(c.interfaceId);
        }
        if (c.captForward) {
            forward = true;
            forwardList.push_back(c.interfaceId);
        }
        clause = "(!ipv6)";
        if (c.protocols != 0) {
            clause += "and (";
            if (c.protocols & 4) {
                clause += "ip";
            } else {
                if (c.protocols & 1) clause += "tcp";
                if ((c.protocols & 3) == 3) clause += " or ";
                if (c.protocols & 2) clause += "udp";
            }
            clause += ")";
        }
    }
    DivertFilterTexts texts;
    if (network) texts.network = interfaceList(networkList, "ifIdx==") + " and " + clause;
    if (forward) texts.forward = interfaceList(forwardList, "ifIdx!=") + " and " + clause;
    return texts;
}
