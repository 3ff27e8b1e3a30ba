#include "management/httpsrv/ServerVariables.h"

#include <cstring>

#include "core/text/AsciiCase.h"

std::string serverVariable(const StringList& environment, const char* name) {
    if (std::strcmp(name, "ALL_HTTP") == 0) {
        std::string all;
        for (int i = 0; i < environment.count(); ++i) {
            const RcString& entry = environment[i];
            if (std::strncmp(entry.c_str(), "HTTP_", 5) != 0) continue;
            std::string text(entry.c_str(), size_t(entry.length()));
            const size_t equals = text.find('=');
            if (equals != std::string::npos) text[equals] = ':';
            all += text + "\r\n";
        }
        return all;
    }
    if (equalsAsciiNoCase(name, "SCRIPT_NAME")) return environment.getValue("PATH_INFO").c_str();
    return environment.getValue(name).c_str();
}

VariableCopy copyVariable(const std::string& value, bool allHttp, char* buffer, uint32_t& size) {
    if (value.empty() && !allHttp) {
        size = 0;
        return kVariableEmpty;
    }
    if (value.size() >= size) {
        size = static_cast<uint32_t>(value.size() + 1);
        return kVariableTooSmall;
    }
    std::memcpy(buffer, value.c_str(), value.size() + 1);
    size = static_cast<uint32_t>(value.size() + 1);
    return kVariableCopied;
}
