#include "capture/netdriver/DivertFilterText.h"

namespace {

// Adds the interface unless the list has it: a repeat would only lengthen the filter.
void addOnce(std::vector<uint32_t>& list, uint32_t interfaceId) {
    for (uint32_t known : list)
        if (known == interfaceId) return;
    list.push_back(interfaceId);
}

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
            if (c.interfaceId != 0) addOnce(networkList, c.interfaceId);
        }
        if (c.captForward) {
            forward = true;
            addOnce(forwardList, c.interfaceId);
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
