// The receive area of a TLS session under any sequence of its operations, each byte of the
// input choosing the next one: what it holds (received bytes and leftover) is compared with
// a plain model after every step, and no operation writes outside the area.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "core/tls/TlsReceiveArea.h"
#include "fuzz/support/FuzzCheck.h"

namespace {

struct Model {
    std::string received;
    std::string leftover;
};

void compare(const TlsReceiveArea& area, const Model& m) {
    FUZZ_CHECK(area.received() == int(m.received.size()));
    FUZZ_CHECK(area.leftover() == int(m.leftover.size()));
    FUZZ_CHECK(std::memcmp(area.begin(), m.received.data(), m.received.size()) == 0);
}

std::string bytesFrom(fuzz::Choices& choose, size_t n) {
    std::string s(n, '\0');
    for (char& c : s) c = char(choose.next());
    return s;
}

void toFront(Model& m) {
    if (m.leftover.empty()) return;
    m.received = m.leftover;
    m.leftover.clear();
}

// An amount for an operation: small, near a limit, or any.
int amount(fuzz::Choices& choose) {
    switch (choose.below(4)) {
    case 0: return int(choose.below(64)) - 8;
    case 1: return TlsReceiveArea::kRecordSpace - 32 + int(choose.below(64));
    case 2: return TlsReceiveArea::kSize - 32 + int(choose.below(64));
    default: return int(choose.below(TlsReceiveArea::kSize + 100));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Choices choose(data, size);
    std::unique_ptr<TlsReceiveArea> area(new TlsReceiveArea());
    Model m;
    for (size_t step = 0; step < size && step < 256; ++step) {
        switch (data[step] % 7) {
        case 0:
            area->leftoverToFront();
            toFront(m);
            break;
        case 1:
        case 2: {   // a network read into the free part, counted
            char* p = nullptr;
            const bool handshake = data[step] % 7 == 2;
            const int room = handshake ? area->handshakeSpace(&p) : area->recordSpace(&p);
            toFront(m);
            const int limit = handshake ? TlsReceiveArea::kSize : TlsReceiveArea::kRecordSpace;
            FUZZ_CHECK(p == area->begin() + m.received.size());
            FUZZ_CHECK(room == std::max(0, limit - int(m.received.size())));
            const int n = int(choose.below(size_t(room) + 1));
            const std::string bytes = bytesFrom(choose, size_t(n));
            std::memcpy(p, bytes.data(), bytes.size());
            // A count beyond what was written is limited to the free part.
            const int claimed = choose.below(8) == 0 ? amount(choose) : n;
            const int counted = area->addReceived(claimed);
            const int free = TlsReceiveArea::kSize - int(m.received.size());
            FUZZ_CHECK(counted == (claimed <= 0 ? 0 : std::min(claimed, free)));
            std::string added = bytes;
            if (counted > n) added += std::string(area->begin() + m.received.size() + n, size_t(counted - n));
            m.received += added.substr(0, size_t(counted));
            break;
        }
        case 3: {   // bytes copied in from elsewhere
            const int n = amount(choose);
            const std::string bytes = bytesFrom(choose, size_t(std::max(n, 0)));
            const int taken = area->append(n > 0 ? bytes.data() : nullptr, n);
            if (n <= 0) {   // nothing to take: the leftover stays where it is
                FUZZ_CHECK(taken == 0);
                break;
            }
            toFront(m);
            const int room = TlsReceiveArea::kSize - int(m.received.size());
            FUZZ_CHECK(taken == std::min(n, room));
            m.received += bytes.substr(0, size_t(taken));
            break;
        }
        case 4: {
            const int n = amount(choose);
            area->keepLast(n);
            if (n <= 0) m.received.clear();
            else if (size_t(n) < m.received.size()) m.received = m.received.substr(m.received.size() - size_t(n));
            break;
        }
        case 5: {
            const int n = amount(choose);
            area->leftoverFromLast(n);
            const size_t keep = n <= 0 ? 0 : std::min(size_t(n), m.received.size());
            m.leftover = m.received.substr(m.received.size() - keep);
            m.received.clear();
            break;
        }
        case 6:
            area->clear();
            m = Model();
            break;
        }
        compare(*area, m);
    }
    return 0;
}
