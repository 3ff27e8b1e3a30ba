// Runs the checksum helper on packets for the Python recompute: each input line is
// "<flags> <packet in hex>", each output line "<checksums set> <packet in hex>".
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "capture/divert/DivertChecksums.h"

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        uint64_t flags = 0;
        std::string hex;
        in >> flags >> hex;
        std::vector<uint8_t> packet;
        for (size_t i = 0; i + 1 < hex.size(); i += 2) packet.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        const unsigned set = calculateChecksums(packet.data(), packet.size(), flags);
        std::printf("%u ", set);
        for (uint8_t b : packet) std::printf("%02x", b);
        std::printf("\n");
    }
    return 0;
}
