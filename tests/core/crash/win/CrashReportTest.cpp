// Runs the crash test program in a folder of its own and looks at what the crash left:
// exit code (seen in full from this Windows process), dump, text file and log lines.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "core/crash/CrashTexts.h"
#include "core/sys/win/Handles.h"
#include "support/TestFiles.h"
#include "support/TestText.h"
#include "support/TestWait.h"
#include "support/win/TestDumps.h"
#include "support/win/TestFolders.h"
#include "support/win/TestProcess.h"

namespace {

using namespace testsupport;

// Exception code recorded in a minidump's exception stream; 0 when there is none.
uint32_t dumpExceptionCode(const std::string& dump) { return dumpException(dump).code; }

// One run of the crash test program in its own program and data folders.
class CrashRun {
public:
    // helper: the crash helper program to put beside ours (none when null), or, with
    // `inWorkingFolder`, only in the folder the program runs in.
    explicit CrashRun(const char* helper, bool inWorkingFolder = false)
        : folder_("crash", buildTempFolder(CV_BINARY_DIR)), root_(folder_.path()) {
        dataDir_ = root_ + "\\data";
        CreateDirectoryA(dataDir_.c_str(), nullptr);
        program_ = root_ + "\\crash_testprog.exe";
        EXPECT_TRUE(CopyFileA(windowsPath(CRASH_TESTPROG).c_str(), program_.c_str(), FALSE));
        workDir_ = root_;
        if (inWorkingFolder) {
            workDir_ = root_ + "\\work";
            CreateDirectoryA(workDir_.c_str(), nullptr);
        }
        if (helper) {
            EXPECT_TRUE(CopyFileA(windowsPath(helper).c_str(),
                                  (workDir_ + "\\faultscribe.exe").c_str(), FALSE));
        }
    }

    ~CrashRun() {
        if (::testing::Test::HasFailure()) folder_.keep();   // kept for a look when failed
    }

    // Runs the program with the arguments after the data folder; the full exit code.
    DWORD run(const std::string& args) {
        ProgramOptions options;
        options.workingDirectory = workDir_;
        options.timeoutMs = 60000;
        options.exitCodeWhenEnded = 1;
        const ProgramRun r = runProgram(program_, "\"" + dataDir_ + "\" " + args, options);
        if (!r.started) {
            ADD_FAILURE() << "CreateProcess failed: " << r.startError;
            return 0;
        }
        if (!r.finished) {
            ADD_FAILURE() << "crash test program did not end";
            return 0;
        }
        return r.exitCode;
    }

    std::string dumpFolder() const { return dataDir_ + "\\Minidump"; }
    std::vector<std::string> dumps() const { return filesIn(dumpFolder(), "*.dmp"); }
    std::vector<std::string> texts() const { return filesIn(dumpFolder(), "*.txt"); }
    // Bytes of the run's one dump; a failure, and nothing, when there is not exactly one.
    std::string onlyDump() const {
        const std::vector<std::string> names = dumps();
        EXPECT_EQ(1u, names.size());
        return names.size() == 1 ? readFile(dumpFolder() + "\\" + names[0]) : std::string();
    }
    std::string log() const { return readFile(dataDir_ + "\\logs\\GLOBAL.LOG"); }
    // Notes a stand-in helper left in the program's folder.
    std::string note(const char* name) const { return readFile(root_ + "\\" + name); }

private:
    TempDir folder_;
    std::string root_, dataDir_, program_, workDir_;
};

const DWORD kAccessViolation = 0xC0000005;

TEST(CrashReport, WithoutHelperWritesDumpInProcessWithTextFileAndLogLines) {
    CrashRun run(nullptr);
    EXPECT_EQ(kAccessViolation, run.run("fault"));
    auto dumps = run.dumps();
    ASSERT_EQ(1u, dumps.size());
    ASSERT_EQ(1u, run.texts().size());
    EXPECT_EQ(dumps[0] + ".txt", run.texts()[0]);
    EXPECT_EQ(0u, dumps[0].find("CvMiniDump_"));
    std::string dump = readFile(run.dumpFolder() + "\\" + dumps[0]);
    EXPECT_EQ(kAccessViolation, dumpExceptionCode(dump));

    auto lines = splitCrLf(readFile(run.dumpFolder() + "\\" + run.texts()[0]));
    ASSERT_EQ(3u, lines.size());
    EXPECT_EQ("MINIDUMP", lines[0]);
    EXPECT_EQ("MINIDUMP: File Size=" + std::to_string(dump.size()), lines[1]);
    EXPECT_EQ(0u, lines[2].find("MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005, address 0x"));

    std::string log = run.log();
    EXPECT_EQ(1u, countOf(log, kHelperNotStartedLine));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP file created: " + run.dumpFolder() + "\\" + dumps[0]));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP cause: 0xc0000005, address 0x"));
    EXPECT_EQ(1u, countOf(log, lines[1]));
    EXPECT_EQ(1u, countOf(log, lines[2]));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP: GLOBAL_HANDLER: STACK DUMP: indisponível"));
    EXPECT_EQ(0u, countOf(log, kExitAtCrashLine));
}

TEST(CrashReport, HelperNextToTheProgramWritesTheDumpFromOutside) {
    CrashRun run(FAULTSCRIBE_PROG);
    EXPECT_EQ(kAccessViolation, run.run("fault"));
    auto dumps = run.dumps();
    ASSERT_EQ(1u, dumps.size());
    EXPECT_EQ(1u, run.texts().size());
    EXPECT_EQ(kAccessViolation, dumpExceptionCode(readFile(run.dumpFolder() + "\\" + dumps[0])));
    std::string log = run.log();
    EXPECT_EQ(0u, countOf(log, kHelperNotStartedLine));
    EXPECT_EQ(0u, countOf(log, kHelperFailedLine));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP file created: "));
}

// A program of the helper's name elsewhere (the working folder comes before PATH in a
// search) is never started: the dump is written in-process.
TEST(CrashReport, AHelperOnlyInTheWorkingFolderIsNotStarted) {
    CrashRun run(CRASH_TESTPROG, true);   // it would note its arguments and fail
    EXPECT_EQ(kAccessViolation, run.run("fault"));
    ASSERT_EQ(1u, run.dumps().size());
    EXPECT_EQ(kAccessViolation, dumpExceptionCode(run.onlyDump()));
    std::string log = run.log();
    EXPECT_EQ(1u, countOf(log, kHelperNotStartedLine));
    EXPECT_EQ(0u, countOf(log, kHelperFailedLine));
}

// Dump and text file would be created over whatever bears their names: never through a
// junction or link in the data directory.
TEST(CrashReport, ADumpFolderThatIsAJunctionGetsNoDumpAndTheLogSaysSo) {
    CrashRun run(FAULTSCRIBE_PROG);
    EXPECT_EQ(kAccessViolation, run.run("fault linkeddumps"));
    EXPECT_TRUE(run.dumps().empty());
    EXPECT_TRUE(run.texts().empty());
    std::string log = run.log();
    EXPECT_EQ(1u, countOf(log, "MINIDUMP: dump recusado: " + run.dumpFolder() + "\\CvMiniDump_")) << log;
    EXPECT_EQ(1u, countOf(log, " passa por uma junção ou link simbólico\r\n")) << log;
    EXPECT_EQ(0u, countOf(log, "MINIDUMP Erro criando"));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005"));
}

TEST(CrashReport, HelperThatFailsLeavesNoInProcessDump) {
    // Our test program refuses the helper's arguments and exits with 3.
    CrashRun run(CRASH_TESTPROG);
    EXPECT_EQ(kAccessViolation, run.run("fault"));
    EXPECT_TRUE(run.dumps().empty());
    ASSERT_EQ(1u, run.texts().size());
    auto lines = splitCrLf(readFile(run.dumpFolder() + "\\" + run.texts()[0]));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("MINIDUMP", lines[0]);
    EXPECT_EQ(0u, lines[1].find("MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005"));
    std::string log = run.log();
    EXPECT_EQ(1u, countOf(log, kHelperFailedLine));
    EXPECT_EQ(0u, countOf(log, kHelperNotStartedLine));
    EXPECT_EQ(0u, countOf(log, kInProcessDumpFailedLine));
}

TEST(CrashReport, FullDumpAsksTheHelperForAFullDumpOfTheWholeAddressAndMarksTheTextFile) {
    // The stand-in helper notes its command line and fails, so no (large) dump is made.
    CrashRun run(CRASH_TESTPROG);
    EXPECT_EQ(kAccessViolation, run.run("fault full"));
    ASSERT_EQ(1u, run.texts().size());
    std::string textName = run.texts()[0];
    auto lines = splitCrLf(readFile(run.dumpFolder() + "\\" + textName));
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("FULLDUMP", lines[0]);

    // "faultscribe.exe <pid> <tid> <exception pointers> <dump path> full"
    std::string args = run.note("helper-args.txt");
    std::string dumpPath = run.dumpFolder() + "\\" + textName.substr(0, textName.size() - 4);
    char program[64] = {}, pointers[64] = {}, path[512] = {}, word[16] = {};
    unsigned long pid = 0, tid = 0;
    ASSERT_EQ(6, std::sscanf(args.c_str(), "%63s %lu %lu %63s %511s %15s", program, &pid, &tid,
                             pointers, path, word))
        << args;
    EXPECT_STREQ("faultscribe.exe", program);
    EXPECT_NE(0ul, pid);
    EXPECT_NE(0ul, tid);
    EXPECT_EQ(dumpPath, path);
    EXPECT_STREQ("full", word);
    // The address is written in full, in upper-case hex, without a width cut.
    char* end = nullptr;
    unsigned long long address = std::strtoull(pointers, &end, 16);
    EXPECT_EQ('\0', *end) << pointers;
    EXPECT_NE(0ull, address);
    char again[64];
    std::snprintf(again, sizeof again, "%llX", address);
    EXPECT_STREQ(again, pointers);
    EXPECT_EQ(1u, countOf(run.log(), kHelperFailedLine));
}

TEST(CrashReport, HelperThatDoesNotFinishInTimeIsNotWaitedForWithoutEnd) {
    CrashRun run(CRASH_TESTPROG);
    EXPECT_EQ(kAccessViolation, run.run("fault hanghelper helperwait=300"));
    std::string log = run.log();
    EXPECT_EQ(1u, countOf(log, kHelperTimedOutLine));
    EXPECT_EQ(0u, countOf(log, kHelperNotStartedLine));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005"));
    ASSERT_EQ(1u, run.texts().size());
    // The helper saw the crashed process end and leaves too. A helper slow to start notes
    // its id only after the crashed process has already gone.
    std::string pidNote;
    waitUntil([&] { return !(pidNote = run.note("helper-pid.txt")).empty(); }, 10000, 50);
    unsigned long helperPid = std::strtoul(pidNote.c_str(), nullptr, 10);
    ASSERT_NE(0ul, helperPid);
    UniqueHandle helper(OpenProcess(SYNCHRONIZE, FALSE, helperPid));
    if (helper) {
        EXPECT_EQ(static_cast<DWORD>(WAIT_OBJECT_0), WaitForSingleObject(helper.get(), 30000));
    }
}

TEST(CrashReport, ExitAtCrashEndsTheProcessWithItsExitCodeAfterTheTextFile) {
    for (const char* args : {"fault exit", "fault servermode"}) {
        SCOPED_TRACE(args);
        CrashRun run(nullptr);
        EXPECT_EQ(kCrashExitCode, run.run(args));
        ASSERT_EQ(1u, run.texts().size());
        auto lines = splitCrLf(readFile(run.dumpFolder() + "\\" + run.texts()[0]));
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(0u, lines[2].find("MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005"));
        bool exitOption = std::strcmp(args, "fault exit") == 0;
        EXPECT_EQ(exitOption ? 4u : 3u, lines.size());
        EXPECT_EQ(exitOption ? 1u : 0u, countOf(run.log(), kExitAtCrashLine));
        if (exitOption) {
            EXPECT_EQ(kExitAtCrashLine, lines.back());
        }
    }
}

TEST(CrashReport, TwoFaultsGiveOneDumpAndBothExceptionLines) {
    CrashRun run(nullptr);
    EXPECT_EQ(kAccessViolation, run.run("twofaults"));
    EXPECT_EQ(1u, run.dumps().size());
    EXPECT_EQ(1u, run.texts().size());
    std::string log = run.log();
    EXPECT_EQ(1u, countOf(log, "MINIDUMP file created: "));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP: CONNECTION: Exception: code 0xc0000005"));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005"));
    EXPECT_EQ(1u, countOf(log, "MINIDUMP: GLOBAL_HANDLER: STACK DUMP: indisponível"));
}

TEST(CrashReport, SecondThreadFaultingDuringTheFirstReportLetsTheDumpAndTextFileFinish) {
    struct Case {
        const char* args;
        DWORD exitCode;
        size_t textLines;
    } cases[] = {
        {"racingfaults", kAccessViolation, 3},
        {"racingfaults exit", kCrashExitCode, 4},   // the second report would end the process too
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CrashRun run(nullptr);
        EXPECT_EQ(c.exitCode, run.run(c.args));
        const std::string dump = run.onlyDump();
        ASSERT_FALSE(dump.empty());
        EXPECT_EQ(kAccessViolation, dumpExceptionCode(dump));
        ASSERT_EQ(1u, run.texts().size());
        auto lines = splitCrLf(readFile(run.dumpFolder() + "\\" + run.texts()[0]));
        ASSERT_EQ(c.textLines, lines.size());
        EXPECT_EQ("MINIDUMP: File Size=" + std::to_string(dump.size()), lines[1]);
        EXPECT_EQ(0u, lines[2].find("MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005"));
        EXPECT_EQ(2u, countOf(run.log(), "MINIDUMP: GLOBAL_HANDLER: Exception: code 0xc0000005"));
    }
}

// A C++ exception that no code of the thread catches is reported like a fault, whether
// the thread was started through the C++ library (which ends the program through
// std::terminate) or through the system (where it reaches the crash filter).
TEST(CrashReport, UncaughtCppExceptionOnAThreadWritesTheReport) {
    const DWORD kUncaughtCpp = 0x20474343;
    struct Case {
        const char* args;
        DWORD exitCode;
    } cases[] = {
        {"throw", 3},   // std::terminate's abort
        {"throw exit", kCrashExitCode},
        {"winthrow", kUncaughtCpp},
        {"winthrow exit", kCrashExitCode},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        CrashRun run(nullptr);
        EXPECT_EQ(c.exitCode, run.run(c.args));
        EXPECT_EQ(kUncaughtCpp, dumpExceptionCode(run.onlyDump()));
        ASSERT_EQ(1u, run.texts().size());
        std::string log = run.log();
        EXPECT_EQ(1u, countOf(log, "MINIDUMP file created: "));
        EXPECT_EQ(1u, countOf(log, "MINIDUMP: GLOBAL_HANDLER: Exception: code 0x20474343, address 0x"));
        EXPECT_EQ(c.exitCode == kCrashExitCode ? 1u : 0u, countOf(log, kExitAtCrashLine));
        // The terminate handler also names the exception.
        const bool terminated = std::strncmp(c.args, "throw", 5) == 0;
        EXPECT_EQ(terminated ? 1u : 0u,
                  countOf(log, "MINIDUMP: GLOBAL_HANDLER: exceção C++ não tratada: std::bad_alloc"));
    }
}

}  // namespace
