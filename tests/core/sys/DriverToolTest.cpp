// The driver tool's command lines and the reading of its answer.
#include "core/sys/DriverTool.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Success needs the first word to be exactly "OK:" in upper case. The message is the rest of the
// first line after the first word, where a word ends at a blank or colon and leading blanks and
// colons are skipped. For example, "OK: :: texto com espacos ::" gives "texto com espacos ::". "OK
// " followed by a line break gives an empty message, and text on later lines is never used.
TEST(DriverToolOutput, OkColonDecidesAndTheFirstLineWithoutItsFirstWordIsTheMessage) {
    struct Case {
        std::string output;
        bool ok;
        const char* message;
    } cases[] = {
        {"OK: Driver instalado\r\nmais", true, "Driver instalado"},
        {"OK:Driver instalado", true, "Driver instalado"},
        {"OK: :: texto com espacos ::\n", true, "texto com espacos ::"},
        {"ERRO: falhou ao instalar\r\n", false, "falhou ao instalar"},
        {"Error 5 access denied", false, "5 access denied"},
        {"OK \r\ntexto", false, ""},
        {"OKAY: quase", false, "quase"},
        {"ok: minusculas", false, "minusculas"},
        {"", false, ""},
        {"SEMESPACO", false, ""},
        {"OK:", true, ""},
        {"PRIMEIRA\r\nSEGUNDA: linha", false, ""},
        {"palavra   ", false, ""},
    };
    for (const Case& c : cases) {
        // Starting from "old" shows that the message is overwritten in every case, including with
        // empty text.
        std::string message = "old";
        EXPECT_EQ(readDriverToolOutput(c.output.data(), c.output.size(), message), c.ok) << c.output;
        EXPECT_EQ(message, c.message) << c.output;
    }
}

TEST(DriverToolOutput, ReadsNothingPastTheGivenLength) {
    // sizeof gives 4 with no terminator, so the result must come from those four bytes alone. The
    // message is cleared even though the read fails.
    const char text[] = {'E', 'R', 'R', 'O'};   // no terminator, no blank or colon
    std::string message = "old";
    EXPECT_FALSE(readDriverToolOutput(text, sizeof text, message));
    EXPECT_EQ(message, "");
    const char cut[] = {'O', 'K'};
    EXPECT_FALSE(readDriverToolOutput(cut, sizeof cut, message));
    // A null buffer with length zero reads as a failure.
    EXPECT_FALSE(readDriverToolOutput(nullptr, 0, message));
}

TEST(DriverToolCommandLine, TheSwitchPerCommandAndFlagOnNdis51AndNdis6) {
    DriverToolPlace old, ndis6;
    // The third argument chooses the package: 12 gives ndis51 and 15 gives ndis6. The true flag
    // puts everything under x64, and false gives x86 (as below). Package paths come already
    // quoted.
    ASSERT_TRUE(driverToolPlace("driver", true, 12, old));
    ASSERT_TRUE(driverToolPlace("driver", true, 15, ndis6));
    EXPECT_EQ(old.package, "\"driver\\x64\\ndis51\"");
    EXPECT_FALSE(old.ndis6);
    EXPECT_EQ(ndis6.package, "\"driver\\x64\\ndis6\"");
    EXPECT_TRUE(ndis6.ndis6);
    struct Case {
        int command;
        bool flag;
        const DriverToolPlace* place;
        const char* line;
    } cases[] = {
        {0, true, &old, "\"driver\\x64\\drvrig.exe\" -va "},
        {0, false, &old, "\"driver\\x64\\drvrig.exe\" -vn "},
        {1, true, &old, "\"driver\\x64\\drvrig.exe\" -ia \"driver\\x64\\ndis51\""},
        {1, false, &old, "\"driver\\x64\\drvrig.exe\" -in \"driver\\x64\\ndis51\""},
        {1, true, &ndis6, "\"driver\\x64\\drvrig.exe\" -iax \"driver\\x64\\ndis6\""},
        {2, true, &ndis6, "\"driver\\x64\\drvrig.exe\" -ua "},
        {2, false, &ndis6, "\"driver\\x64\\drvrig.exe\" -un "},
        {3, true, &ndis6, "\"driver\\x64\\drvrig.exe\" -e "},
        {3, false, &ndis6, "\"driver\\x64\\drvrig.exe\" -e "},
        {4, true, &ndis6, "\"driver\\x64\\drvrig.exe\" -d "},
        {4, false, &ndis6, "\"driver\\x64\\drvrig.exe\" -d "},
        {9, true, &ndis6, "\"driver\\x64\\drvrig.exe\"  "},
    };
    // Commands 0 to 4 select -v, -i, -u, -e and -d. The flag adds "a" or "n" for 0 to 2 only,
    // ndis6 adds "x" to install only, and only install appends the package. Unknown command 9
    // leaves an empty switch between two blanks.
    for (const Case& c : cases) {
        std::string line, message;
        ASSERT_TRUE(driverToolCommandLine(c.command, c.flag, *c.place, line, message)) << c.command;
        EXPECT_EQ(line, c.line);
    }
    std::string line, message;
    // Install without the flag on an ndis6 place is refused, and the reason comes back in message.
    EXPECT_FALSE(driverToolCommandLine(1, false, ndis6, line, message));
    EXPECT_EQ(message, "Flowshim.sys is not compatible with your operating system");
}

TEST(DriverToolPlace, Ndis51ForVersionCodes8To14AndNoDirectoryWithoutABaseOrAVersion) {
    // Codes 8 to 14 give ndis51, and 1 to 7 and 15 to 17 give ndis6. With the flag false the tool
    // directory is the base plus \x86 for every code.
    for (int code = 1; code <= 17; ++code) {
        DriverToolPlace p;
        ASSERT_TRUE(driverToolPlace("C:\\Corvane\\driver", false, code, p));
        EXPECT_EQ(p.toolDirectory, "C:\\Corvane\\driver\\x86");
        EXPECT_EQ(p.ndis6, code < 8 || code > 14) << code;
    }
    DriverToolPlace p;
    // An empty base or a version code of 0 gives no place.
    EXPECT_FALSE(driverToolPlace("", true, 12, p));
    EXPECT_FALSE(driverToolPlace("driver", true, 0, p));
}

}  // namespace
