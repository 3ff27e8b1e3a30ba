// An ISAPI extension library of an EXTENSIONS row: loaded on its first request (once,
// whichever threads ask at the same time) and kept, with its HttpExtensionProc, for the
// life of the handler list. A library that failed to load keeps its error text.
#pragma once

#include <windows.h>
#include <httpext.h>

#include <mutex>

#include "core/text/RcString.h"

class IsapiModule {
public:
    explicit IsapiModule(const RcString& path) : path_(path) {}
    IsapiModule(const IsapiModule&) = delete;
    IsapiModule& operator=(const IsapiModule&) = delete;

    // The entry point, loading the library first when this is its first use; null with the
    // error text when the library cannot be used.
    PFN_HTTPEXTENSIONPROC entry(RcString& errorText);
    // Times the library was loaded (tests).
    int loads() const { return loads_; }

private:
    std::mutex lock_;   // the first load
    const RcString path_;
    bool tried_ = false;
    RcString error_;
    PFN_HTTPEXTENSIONPROC proc_ = nullptr;
    int loads_ = 0;
};
