#include "core/app/ServerMode.h"

RcString chooseGlobalLogName(const RcString& logFileSetting, int serverMode) {
    if (!logFileSetting.isEmpty()) return logFileSetting;
    switch (serverMode) {
        case kServerModeMail: return RcString("logs\\GLOBAL_MAIL.LOG");
        case kServerModeProxy: return RcString("logs\\GLOBAL_PROXY.LOG");
        default: return RcString("logs\\GLOBAL.LOG");
    }
}
