/*
 * Checks the text formatters of the crash report: dump file name, helper command line, exception
 * line and cause line. Each writes into a caller's buffer and returns false when the result does
 * not fit.
 */
#include "core/crash/CrashTexts.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(CrashTexts, DumpNameCarriesTheLocalTimeInFixedWidths) {
    char out[128];
    // Date and time fields are zero-padded to fixed widths, so month 3 and hour 9 become "03" and
    // "09".
    ASSERT_TRUE(formatDumpFileName(out, sizeof out, "C:\\data\\Minidump", {2026, 3, 7, 9, 5, 1}));
    EXPECT_STREQ("C:\\data\\Minidump\\CvMiniDump_2026-03-07_09-05-01.dmp", out);
    // Twenty bytes cannot hold even the folder, so the call must fail.
    EXPECT_FALSE(formatDumpFileName(out, 20, "C:\\data\\Minidump", {2026, 3, 7, 9, 5, 1}));
}

TEST(CrashTexts, HelperCommandLineCarriesTheWholeAddress) {
    struct Case {
        uint64_t address;
        const char* path;
        bool full;
        const char* expected;
    } cases[] = {
        {0x12FF40, "C:\\d\\x.dmp", false, "faultscribe.exe 4660 77 12FF40 C:\\d\\x.dmp"},
        {0x7FF6A1B2C3D4E5F6ull, "C:\\d\\x.dmp", false,
         "faultscribe.exe 4660 77 7FF6A1B2C3D4E5F6 C:\\d\\x.dmp"},
        {0x100000000ull, "C:\\d\\x.dmp", true, "faultscribe.exe 4660 77 100000000 C:\\d\\x.dmp full"},
        {0x10, "C:\\my data\\x.dmp", true, "faultscribe.exe 4660 77 10 \"C:\\my data\\x.dmp\" full"},
    };
    for (const Case& c : cases) {
        char out[256];
        // The address is written as upper-case hex without padding, a path with a space is quoted,
        // and "full" is added only when asked.
        ASSERT_TRUE(formatCrashHelperCommand(out, sizeof out, 4660, 77, c.address, c.path, c.full));
        EXPECT_STREQ(c.expected, out);
    }
    char small[16];
    EXPECT_FALSE(formatCrashHelperCommand(small, sizeof small, 1, 2, 3, "C:\\x.dmp", false));
}

TEST(CrashTexts, ExceptionAndCauseLines) {
    char out[160];
    // Addresses that fit in 32 bits get eight lower-case hex digits, while wider ones are written
    // at their own width.
    ASSERT_TRUE(formatExceptionLine(out, sizeof out, "GLOBAL_HANDLER", 0xC0000005, 0x401000));
    EXPECT_STREQ("MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005, address 0x00401000", out);
    ASSERT_TRUE(formatExceptionLine(out, sizeof out, "TIMER", 0xC0000094, 0x7FF6A1B2C3D4ull));
    EXPECT_STREQ("MINIDUMP: TIMER: Exception: code 0xc0000094, address 0x7ff6a1b2c3d4", out);
    ASSERT_TRUE(formatCauseLine(out, sizeof out, 0xC0000005, 0x10));
    EXPECT_STREQ("MINIDUMP cause: 0xc0000005, address 0x00000010", out);
}

}  // namespace
