// Generic one-value records and the information records of the management commands.
#pragma once

#include <cstdint>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/text/RcString.h"

// STRING_PARAM: one text; VALUE is the key (list items are named by it).
struct StringParam : ParamLoader {
    CV_RECORD(StringParam)
    StringParam() = default;
    explicit StringParam(const RcString& v) : value(v) {}
    RcString value;
};

// LOGIN: a login name and its password, both plain text (the control protocol's LOGIN
// request and the VPN client's login).
struct LoginParams : ParamLoader {
    CV_RECORD(LoginParams)
    RcString login;
    RcString password;
};

// INT_PARAM: one integer.
struct IntParam : ParamLoader {
    CV_RECORD(IntParam)
    IntParam() = default;
    explicit IntParam(int32_t v) : value(v) {}
    int32_t value = 0;
};

// STRINGLIST_PARAM: a list of STRING_PARAM named STRINGS.
struct StringListParam : ParamLoader {
    CV_RECORD(StringListParam)
    ParamList<StringParam> strings;
};

// FILE_INFO: a directory entry.
struct FileInfo : ParamLoader {
    CV_RECORD(FileInfo)
    RcString name;
    bool isDir = false;
};

// FILE_LIST: a directory listing.
struct FileList : ParamLoader {
    CV_RECORD(FileList)
    ParamList<FileInfo> list;
};

// CERT_INFO: one certificate; dates as "%04d-%02d-%02d %02d:%02d:%02d" local time.
struct CertInfo : ParamLoader {
    CV_RECORD(CertInfo)
    RcString issuer;
    RcString subject;
    RcString validFrom;
    RcString validUntil;
    RcString hash;
};

// CERT_LIST.
struct CertListParam : ParamLoader {
    CV_RECORD(CertListParam)
    ParamList<CertInfo> certs;
};

// NETWORK_INTERFACE_STAT: load of one interface.
struct NetworkInterfaceStat : ParamLoader {
    CV_RECORD(NetworkInterfaceStat)
    int32_t label = 0;
    RcString prettyName;
    RcString inRate;
    RcString outRate;
};

// DASHBOARD_INFO: an overview of the service.
struct DashBoardInfo : ParamLoader {
    CV_RECORD(DashBoardInfo)
    ParamList<NetworkInterfaceStat> linkUse;
    int32_t userCount = 0;
    int32_t emailQueueSize = 0;
    int32_t uptime = 0;
    RcString rscStat;
    RcString driverInfo;
    RcString serverVersion;
};

// ABOUT_INFO: program version, operating system, platform and domain.
struct AboutInfo : ParamLoader {
    CV_RECORD(AboutInfo)
    RcString version;
    RcString so;
    RcString platform;
    RcString adDomain;
};

using StringParamList = ParamList<StringParam>;
using FileInfoList = ParamList<FileInfo>;
using CertInfoList = ParamList<CertInfo>;
using NetworkInterfaceStatList = ParamList<NetworkInterfaceStat>;
