/*
 * Checks captureDriverKindFor, which maps a Windows version code, a stored setting and a probe of
 * the old device to a capture driver kind name. The probe is a callable that the function may call
 * or skip, and the tests count its calls. The first test sweeps every code from -1 to 18 against a
 * fixed set of settings. The second test pins named cases, including a null probe.
 */
#include "capture/flowshim/CaptureDriverChoice.h"

#include <gtest/gtest.h>

#include <string>

// The expected table: codes 2 to 7 give no kind, and 8 to 10 give flowshim. Codes 11 to 14 keep a
// valid stored kind and otherwise ask the probe. Codes 15 and 16 keep a stored kind other than
// flowshim. Everything else gives netdriver_wfp.
TEST(CaptureDriverChoice, KindByVersionCodeSettingAndOldDevice) {
    const char* const settings[] = {"", "flowshim", "divert", "netdriver_wfp", "winpcap", "Divert"};
    for (int code = -1; code <= 18; ++code) {
        for (const char* stored : settings) {
            for (bool opens : {false, true}) {
                int probes = 0;
                const std::string kind = captureDriverKindFor(code, stored, [&] {
                    ++probes;
                    return opens;
                });
                std::string expected;
                const bool isKind = isCaptureDriverKind(stored);
                if (code >= 2 && code <= 7) {
                    expected = "";
                } else if (code >= 8 && code <= 10) {
                    expected = "flowshim";
                } else if (code >= 11 && code <= 14) {
                    expected = isKind ? stored : (opens ? "flowshim" : "netdriver_wfp");
                } else if (code == 15 || code == 16) {
                    expected = isKind && std::string(stored) != "flowshim" ? stored : "netdriver_wfp";
                } else {
                    expected = "netdriver_wfp";
                }
                EXPECT_EQ(kind, expected) << code << " '" << stored << "' " << opens;
                // The old device is probed only where it decides.
                EXPECT_EQ(probes, code >= 11 && code <= 14 && !isKind ? 1 : 0) << code << " '" << stored << "'";
            }
        }
    }
}

TEST(CaptureDriverChoice, NamedCasesOfTheTable) {
    auto never = [] { return false; };
    EXPECT_EQ(captureDriverKindFor(15, "flowshim", never), "netdriver_wfp");
    EXPECT_EQ(captureDriverKindFor(15, "divert", never), "divert");
    EXPECT_EQ(captureDriverKindFor(12, "divert", never), "divert");
    EXPECT_EQ(captureDriverKindFor(12, "", [] { return true; }), "flowshim");
    EXPECT_EQ(captureDriverKindFor(6, "divert", never), "");
    // A null probe counts as the old device not opening, so code 12 with no setting falls to
    // netdriver_wfp.
    EXPECT_EQ(captureDriverKindFor(12, "", nullptr), "netdriver_wfp");
}
