// The user base's records: users, groups, the per-instance group override, the whole
// base as one record (USER_LIST), the group list and the authentication settings (the
// login request LOGIN is one of the small records).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "core/records/ParamList.h"
#include "core/records/ParamLoader.h"
#include "core/records/SmallRecords.h"
#include "core/text/RcString.h"

// Built-in ids.
extern const char* const kAdminId;       // "$ADMIN$": the administrators group and user
extern const char* const kAuditId;       // "$AUDIT$": the auditors group
extern const char* const kGuestsId;      // "$GUESTS$": the guests group as saved
extern const char* const kGuestIdOld;    // "$GUEST$": the guests group's other spelling

// GROUP_OVERIDE (spelled so): the group that applies to a user for one service instance.
struct GroupOveride : ParamLoader {
    CV_RECORD(GroupOveride)
    RcString instance;
    RcString group;
};

// USER_INFO.
struct UserInfo : RepliBase {
    CV_RECORD(UserInfo)
    UserInfo();
    UserInfo(const UserInfo& other);
    UserInfo& operator=(const UserInfo&) = delete;

    RcString login;
    RcString userId;
    RcString userName;
    RcString group;
    ParamList<GroupOveride> groupOveride;
    RcString password;
    bool sysPasswd = false;
    bool useIpAuth = false;
    RcString userIp;
    RcString userAuthType;
    RcString email;
    RcString instantMessage;
    RcString mailhostServ;
    RcString mailhostAddr;
    RcString mailAliases;
    bool domainUser = false;
    int32_t expirationTime = 0;
    // Group names the user belongs to besides GROUP; not stored, filled by nothing here.
    std::vector<RcString> memberships;
};

// GROUP_INFO.
struct GroupInfo : RepliBase {
    CV_RECORD(GroupInfo)
    GroupInfo() = default;
    GroupInfo(const GroupInfo& other);
    GroupInfo& operator=(const GroupInfo&) = delete;

    RcString name;
    RcString groupId;
    RcString ntGroup;
    RcString description;
};

// USER_LIST: the whole base as stored and as listed.
struct SafeUserList : ParamLoader {
    CV_RECORD(SafeUserList)
    ParamList<GroupInfo> groups;
    ParamList<UserInfo> users;
};

// GROUP_LIST.
struct GroupListParams : ParamLoader {
    CV_RECORD(GroupListParams)
    ParamList<GroupInfo> groups;
};

// USERBASE_CFG: the authentication settings.
struct UserBaseConfig : ParamLoader {
    CV_RECORD(UserBaseConfig)
    bool adIsActive = false;
    RcString adServer;
    RcString adUser;
    uint32_t adDns1 = 0;
    uint32_t adDns2 = 0;
    RcString adPassword;
    int32_t blockBadLogins = 3;
    int32_t badLoginIdleTime = 300;
    int32_t badLoginDenyTime = 86400;
    RcString adminEmail;
    int32_t logVerbosity = 1;
};

using UserRef = std::shared_ptr<UserInfo>;
using GroupRef = std::shared_ptr<GroupInfo>;
