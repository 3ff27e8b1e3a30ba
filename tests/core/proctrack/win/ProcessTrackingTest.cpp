// A sleeping child stands for a handler program: its entries go into a track file of the
// test's own, and the clean-up of the next start must kill it exactly when the file says so.
#include "core/proctrack/win/ProcessTracking.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/app/win/DataDirectory.h"
#include "core/proctrack/TrackFile.h"
#include "core/sys/win/Handles.h"
#include "core/sys/win/SystemHelpers.h"
#include "support/TestFiles.h"
#include "support/TestThreads.h"
#include "support/win/TestProcess.h"
#include "support/win/ReportedLink.h"

namespace {

using namespace testsupport;

// Each call names a new file in the build's temp folder, so cases never read another case's lines.
std::string uniqueTrackFile() {
    return buildTempFolder(CV_BINARY_DIR) + "\\" + uniqueName("proc_track") + ".log";
}

// Puts hand-made lines into the track file, bypassing trackProcStart, so cases can forge names,
// ids and times.
void appendToFile(const std::string& path, const std::string& text) {
    writeFile(path, text, true);
}

// A sleeping child; ended by the destructor when still alive.
class Sleeper {
public:
    // Runs the sleeper for 60 seconds. A failed start adds a failure without stopping the test,
    // and the later checks then fail on a null process.
    Sleeper() : process_(startProgram(windowsPath(SLEEPER_PROG), "60")) {
        if (!process_) ADD_FAILURE() << "CreateProcess failed: " << process_.startError();
    }
    // Terminating with 1 here differs from the 0 that the killed cases expect from the clean-up
    // and from the sleeper's own exit code 7.
    ~Sleeper() {
        if (alive()) TerminateProcess(process_.handle(), 1);
    }
    HANDLE handle() const { return process_.handle(); }
    DWORD id() const { return GetProcessId(process_.handle()); }
    bool alive() const { return process_ && WaitForSingleObject(process_.handle(), 0) == WAIT_TIMEOUT; }
    bool endsWithin(DWORD ms) const {
        return process_ && WaitForSingleObject(process_.handle(), ms) == WAIT_OBJECT_0;
    }
    // Gives the image name in the form the tracking lines record, which the test below expects to
    // contain "\Device\".
    std::string module() const {
        RcString name;
        getProcessImageName(id(), name);
        return name.c_str();
    }

private:
    StartedProgram process_;
};

TEST(ProcessTracking, StartLineCarriesIdAndDeviceFormImageName) {
    std::string path = uniqueTrackFile();
    setTrackFile(path.c_str());
    EXPECT_EQ(path, trackFile().c_str());
    Sleeper child;
    trackProcStart(child.handle());
    trackProcStop(child.handle());
    std::string text = readFile(path);
    std::string start = " TRACK PROC " + trackStartMessage(child.id(), child.module()) + "\r\n";
    std::string stop = " TRACK PROC " + trackStopMessage(child.id()) + "\r\n";
    // Each line carries a 24-character time stamp before " TRACK PROC ". Equal total length
    // together with the two substring checks shows the file holds exactly the start line and then
    // the stop line.
    ASSERT_EQ(24 + start.size() + 24 + stop.size(), text.size()) << text;
    EXPECT_EQ(start, text.substr(24, start.size()));
    EXPECT_EQ(stop, text.substr(24 + start.size() + 24));
    EXPECT_NE(std::string::npos, child.module().find("\\Device\\"));
    DeleteFileA(path.c_str());
}

// Each case starts a new sleeper with its own file. A header line without the tag comes first and
// must be skipped by the clean-up.
TEST(ProcessTracking, CleanupKillsOnlyChildrenTheFileShowsStillRunningUnderTheirName) {
    enum Entries { kStartOnly, kStartThenStop, kOtherImageName, kEmptyImageName, kReplacedStart, kLineBeforeProcess };
    struct Case {
        const char* name;
        Entries entries;
        bool killed;
    } cases[] = {
        {"left by an earlier run", kStartOnly, true},
        {"stopped normally", kStartThenStop, false},
        {"id reused by another program", kOtherImageName, false},
        {"image name unknown at start", kEmptyImageName, false},
        {"later start line counts", kReplacedStart, true},
        {"id reused by a later process of the program", kLineBeforeProcess, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = uniqueTrackFile();
        setTrackFile(path.c_str());
        Sleeper child;
        ASSERT_TRUE(child.alive());
        appendToFile(path, "header line without the tag\n");
        switch (c.entries) {
        case kStartOnly:
            trackProcStart(child.handle());
            break;
        case kStartThenStop:
            trackProcStart(child.handle());
            trackProcStop(child.handle());
            break;
        case kOtherImageName:
            appendToFile(path, trackLine(time(nullptr), trackStartMessage(
                                child.id(), "\\Device\\HarddiskVolume9\\other.exe")));
            break;
        case kEmptyImageName:
            appendToFile(path, trackLine(time(nullptr), trackStartMessage(child.id(), "")));
            break;
        case kReplacedStart:
            // The forged "x.exe" start is replaced by the real start written next, so the table
            // holds the live image name.
            appendToFile(path, trackLine(time(nullptr), trackStartMessage(child.id(), "x.exe")));
            trackProcStart(child.handle());
            break;
        case kLineBeforeProcess:
            // The line is stamped an hour before now, but the child was created just before, so it
            // looks like a reused id.
            appendToFile(path, trackLine(time(nullptr) - 3600, trackStartMessage(child.id(), child.module())));
            break;
        }
        cleanupTrackedProcesses();
        // The clean-up deletes the track file whether or not it killed anything.
        EXPECT_FALSE(pathExists(path));
        if (c.killed) {
            EXPECT_TRUE(child.endsWithin(10000));
            DWORD code = 1;
            GetExitCodeProcess(child.handle(), &code);
            // Exit code 0 shows the clean-up ended the child, not the sleeper exiting by itself
            // with 7.
            EXPECT_EQ(0u, code);
        } else {
            EXPECT_TRUE(child.alive());
        }
    }
}

// When the track file does not exist, start-up succeeds with no failure text, leaves the file
// uncreated and the child running.
TEST(ProcessTracking, NoTrackFileKillsNothingAndCreatesNothing) {
    std::string path = uniqueTrackFile();
    Sleeper child;
    RcString failure;
    EXPECT_TRUE(startProcessTracking(path.c_str(), failure));
    EXPECT_TRUE(failure.isEmpty());
    EXPECT_FALSE(pathExists(path));
    EXPECT_TRUE(child.alive());
}

// Wine makes no junctions: the data directory's logs folder is reported as one by the
// attribute seam. Lines read through it could name anyone's processes: nothing is read,
// ended or deleted, and the start-up is told why.
TEST(ProcessTracking, ATrackFileBehindAJunctionIsNeitherReadNorDeleted) {
    TempDir data("trackdata", buildTempFolder(CV_BINARY_DIR));
    SetEnvironmentVariableA("CVDATADIR", data.path().c_str());
    // Clears the cached data directory so that getDataDir picks up the CVDATADIR just set.
    forgetDataDirForTests();
    CreateDirectoryA(data.file("logs").c_str(), nullptr);
    const std::string path = getDataDir("logs/proc_track.log", false).c_str();
    Sleeper child;
    ASSERT_TRUE(child.alive());
    setTrackFile(path.c_str());
    trackProcStart(child.handle());
    RcString failure;
    {
        // Only while this object lives does the logs folder report as a link, so the refusal is
        // checked inside the block.
        ReportedLink link(data.file("logs"));
        EXPECT_FALSE(startProcessTracking(path.c_str(), failure));
    }
    // Restores the environment and the cache so later tests see the normal data directory.
    SetEnvironmentVariableA("CVDATADIR", nullptr);
    forgetDataDirForTests();
    EXPECT_TRUE(child.alive());
    EXPECT_TRUE(pathExists(path));
    EXPECT_EQ(std::string(failure.c_str()), "PRC CLEANUP: arquivo de acompanhamento recusado: " + path +
                                                 " passa por uma junção ou link simbólico");
}

TEST(ProcessTracking, LinesWrittenFromManyThreadsStayWhole) {
    std::string path = uniqueTrackFile();
    setTrackFile(path.c_str());
    Sleeper child;
    // 8 threads each make 40 start/stop pairs, so exactly 320 lines of each kind are expected.
    runTogether(8, [&](int) {
        for (int i = 0; i < 40; ++i) {
            trackProcStart(child.handle());
            trackProcStop(child.handle());
        }
    });
    std::string text = readFile(path);
    std::string start = " TRACK PROC " + trackStartMessage(child.id(), child.module()) + "\r\n";
    std::string stop = " TRACK PROC " + trackStopMessage(child.id()) + "\r\n";
    size_t at = 0, starts = 0, stops = 0;
    while (at < text.size()) {
        size_t end = text.find("\r\n", at);
        ASSERT_NE(std::string::npos, end);
        // Skips the 24-character stamp and keeps the rest of the line up to and including "\r\n".
        // A torn or merged line would then match neither expected text.
        std::string rest = text.substr(at + 24, end + 2 - (at + 24));
        starts += rest == start;
        stops += rest == stop;
        ASSERT_TRUE(rest == start || rest == stop) << rest;
        at = end + 2;
    }
    EXPECT_EQ(320u, starts);
    EXPECT_EQ(320u, stops);
    cleanupTrackedProcesses();   // the last line is a STOP: the child stays
    EXPECT_TRUE(child.alive());
    EXPECT_FALSE(pathExists(path));
}

}  // namespace
