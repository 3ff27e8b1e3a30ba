// Reads the exception a minidump file records (its exception stream), for the tests of
// the crash reports.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace testsupport {

struct DumpException {
    bool found = false;
    uint32_t code = 0;
    uint64_t address = 0;       // ExceptionAddress of the record
    uint64_t contextRip = 0;    // instruction pointer of the thread context given with it
};

// The exception stream of the dump's bytes; found is false when there is none.
inline DumpException dumpException(const std::string& dump) {
    DumpException e;
    auto read = [&](size_t at, size_t size, void* out) {
        if (at + size > dump.size()) return false;
        std::memcpy(out, dump.data() + at, size);
        return true;
    };
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        read(at, 4, &v);
        return v;
    };
    if (dump.compare(0, 4, "MDMP") != 0) return e;
    const uint32_t streams = u32(8), directory = u32(12);
    for (uint32_t i = 0; i < streams; ++i) {
        const size_t entry = directory + size_t{i} * 12;
        if (u32(entry) != 6 /* ExceptionStream */) continue;
        // ThreadId, alignment, then MINIDUMP_EXCEPTION (code, flags, record, address, ...,
        // 152 bytes), then the thread context's location (size, offset).
        const size_t stream = u32(entry + 8);
        e.found = read(stream + 8, 4, &e.code) && read(stream + 24, 8, &e.address);
        const uint32_t contextSize = u32(stream + 160), context = u32(stream + 164);
        const size_t ripOffset = 0xF8;   // CONTEXT.Rip on x86_64
        if (contextSize >= ripOffset + 8) read(context + ripOffset, 8, &e.contextRip);
        return e;
    }
    return e;
}

}  // namespace testsupport
