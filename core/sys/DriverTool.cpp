/*
 * Builds the drvrig.exe command line and reads the tool's reply. driverToolPlace must run first,
 * because its toolDirectory, package and ndis6 feed driverToolCommandLine. readDriverToolOutput
 * then turns what the launched tool printed into success and a message.
 */
#include "core/sys/DriverTool.h"

#include <cstring>

bool driverToolPlace(const std::string& base, bool sixtyFourBit, int versionCode, DriverToolPlace& place) {
    if (base.empty() || versionCode == 0) return false;
    place.toolDirectory = base + (sixtyFourBit ? "\\x64" : "\\x86");
    // Only codes 8 to 14 take ndis51: code 12 gives ndis51, while codes 6 and 15 give ndis6.
    place.ndis6 = !(versionCode >= 8 && versionCode <= 14);
    place.package = "\"" + place.toolDirectory + (place.ndis6 ? "\\ndis6" : "\\ndis51") + "\"";
    return true;
}

bool driverToolCommandLine(int command, bool flag, const DriverToolPlace& place, std::string& commandLine,
                           std::string& message) {
    std::string option, second;
    switch (DriverToolCommand(command)) {
        case DriverToolCommand::kVerify: option = flag ? "-va" : "-vn"; break;
        case DriverToolCommand::kInstall:
            // The refusal happens before any line is built, so commandLine keeps its previous
            // contents.
            if (!flag && place.ndis6) {
                message = "Flowshim.sys is not compatible with your operating system";
                return false;
            }
            option = flag ? (place.ndis6 ? "-iax" : "-ia") : "-in";
            second = place.package;
            break;
        case DriverToolCommand::kUninstall: option = flag ? "-ua" : "-un"; break;
        case DriverToolCommand::kEnable: option = "-e"; break;
        case DriverToolCommand::kDisable: option = "-d"; break;
        default: break;
    }
    // When there is no second argument the line ends in a blank. An unknown command still returns
    // true, with an empty switch.
    commandLine = "\"" + place.toolDirectory + "\\drvrig.exe\" " + option + " " + second;
    return true;
}

bool readDriverToolOutput(const char* text, size_t length, std::string& message) {
    message.clear();
    if (!text) return false;
    auto endOfLine = [&](size_t i) { return i >= length || text[i] == '\r' || text[i] == '\n'; };
    size_t i = 0;
    while (!endOfLine(i) && text[i] != ' ' && text[i] != ':') ++i;
    // For "OK: done\r\n", "OK" is skipped, then the colon and the blank, and the message is
    // "done". A first line with no blank or colon gives an empty message.
    if (!endOfLine(i))
        while (i < length && (text[i] == ' ' || text[i] == ':')) ++i;
    const size_t start = i;
    while (!endOfLine(i)) ++i;
    message.assign(text + start, i - start);
    // Success depends only on the first three bytes and not on the message scan above.
    return length >= 3 && std::memcmp(text, "OK:", 3) == 0;
}
