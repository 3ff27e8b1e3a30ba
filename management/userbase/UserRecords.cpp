/*
 * Defines the built-in group and user ids and the field tables that map each record's members to
 * the tag names used when the record is serialized. The key row of a table gives the name the
 * record is stored under; storeUser and storeGroup write under LOGIN and NAME. USER_INFO and
 * GROUP_INFO chain to RepliBase's table, so replication fields such as repVersion and repHost
 * travel with them. The copy constructors copy through these tables.
 */
#include "management/userbase/UserRecords.h"

const char* const kAdminId = "$ADMIN$";
const char* const kAuditId = "$AUDIT$";
const char* const kGuestsId = "$GUESTS$";
// Both guest spellings are kept so either form can be referred to.
const char* const kGuestIdOld = "$GUEST$";

const char* const GroupOveride::kTag = "GROUP_OVERIDE";
static const FieldDesc kGroupOverideRows[] = {
    cvField<kFieldKey, &GroupOveride::instance>("INSTANCE"),
    cvField<kFieldString, &GroupOveride::group>("GROUP"),
};
const FieldTable GroupOveride::kFieldTable = makeFieldTable(kGroupOverideRows);

const char* const UserInfo::kTag = "USER_INFO";
// PASSWORD is the only row marked secret; LIST_USERS and GET_USER blank it on request.
static const FieldDesc kUserInfoRows[] = {
    cvField<kFieldKey, &UserInfo::login>("LOGIN"),
    cvField<kFieldString, &UserInfo::userId>("USER_ID"),
    cvField<kFieldString, &UserInfo::userName>("USERNAME"),
    cvField<kFieldString, &UserInfo::group>("GROUP"),
    cvField<kFieldList, &UserInfo::groupOveride>("GROUP_OVERIDE"),
    cvField<kFieldSecret, &UserInfo::password>("PASSWORD"),
    cvField<kFieldBool, &UserInfo::sysPasswd>("SYS_PASSWD"),
    cvField<kFieldBool, &UserInfo::useIpAuth>("USE_IP_AUTH"),
    cvField<kFieldString, &UserInfo::userIp>("USER_IP"),
    cvField<kFieldString, &UserInfo::userAuthType>("USER_AUTH_TYPE"),
    cvField<kFieldString, &UserInfo::email>("EMAIL"),
    cvField<kFieldString, &UserInfo::instantMessage>("INSTANT_MESSAGE"),
    cvField<kFieldString, &UserInfo::mailhostServ>("MAILHOST_SERV"),
    cvField<kFieldString, &UserInfo::mailhostAddr>("MAILHOST_ADDR"),
    cvField<kFieldString, &UserInfo::mailAliases>("MAILALIASES"),
    cvField<kFieldBool, &UserInfo::domainUser>("DOMAIN_USER"),
    cvField<kFieldInt, &UserInfo::expirationTime>("EXPIRATION_TIME"),
};
// The second argument chains RepliBase's table, so its fields are loaded, saved and copied along
// with USER_INFO's.
const FieldTable UserInfo::kFieldTable = makeFieldTable(kUserInfoRows, &RepliBase::kFieldTable);

// A new user starts with USER_AUTH_TYPE "|1|2|" instead of an empty value.
UserInfo::UserInfo() : userAuthType("|1|2|") {}

// RepliBase is default-built and copyFieldsFrom fills every field the chained table lists.
// memberships is in no table, so it must be copied by hand, or copies would lose it for
// GET_GROUP_USERS and getUserGroupParams.
UserInfo::UserInfo(const UserInfo& other) : RepliBase() {
    copyFieldsFrom(other);
    memberships = other.memberships;
}

const char* const GroupInfo::kTag = "GROUP_INFO";
static const FieldDesc kGroupInfoRows[] = {
    cvField<kFieldKey, &GroupInfo::name>("NAME"),
    cvField<kFieldString, &GroupInfo::groupId>("GROUP_ID"),
    cvField<kFieldString, &GroupInfo::ntGroup>("NT_GROUP"),
    cvField<kFieldString, &GroupInfo::description>("DESCRIPTION"),
};
const FieldTable GroupInfo::kFieldTable = makeFieldTable(kGroupInfoRows, &RepliBase::kFieldTable);

// GroupInfo has only table fields, so copyFieldsFrom alone copies it whole.
GroupInfo::GroupInfo(const GroupInfo& other) : RepliBase() { copyFieldsFrom(other); }

const char* const SafeUserList::kTag = "USER_LIST";
static const FieldDesc kUserListRows[] = {
    cvField<kFieldList, &SafeUserList::groups>("GROUPS"),
    cvField<kFieldList, &SafeUserList::users>("USERS"),
};
const FieldTable SafeUserList::kFieldTable = makeFieldTable(kUserListRows);

const char* const GroupListParams::kTag = "GROUP_LIST";
static const FieldDesc kGroupListRows[] = {
    cvField<kFieldList, &GroupListParams::groups>("GROUPS"),
};
const FieldTable GroupListParams::kFieldTable = makeFieldTable(kGroupListRows);

const char* const UserBaseConfig::kTag = "USERBASE_CFG";
// No key row and no RepliBase chain: the settings are one unnamed record stored at a fixed place.
static const FieldDesc kUserBaseConfigRows[] = {
    cvField<kFieldBool, &UserBaseConfig::adIsActive>("ADISACTIVE"),
    cvField<kFieldString, &UserBaseConfig::adServer>("ADSERVER"),
    cvField<kFieldString, &UserBaseConfig::adUser>("ADUSER"),
    cvField<kFieldIp, &UserBaseConfig::adDns1>("ADDNS1"),
    cvField<kFieldIp, &UserBaseConfig::adDns2>("ADDNS2"),
    cvField<kFieldString, &UserBaseConfig::adPassword>("ADPASSWORD"),
    cvField<kFieldInt, &UserBaseConfig::blockBadLogins>("BLOCKBADLOGINS"),
    cvField<kFieldInt, &UserBaseConfig::badLoginIdleTime>("BADLOGINIDLETIME"),
    cvField<kFieldInt, &UserBaseConfig::badLoginDenyTime>("BADLOGINDENYTIME"),
    cvField<kFieldString, &UserBaseConfig::adminEmail>("ADMIN_EMAIL"),
    cvField<kFieldInt, &UserBaseConfig::logVerbosity>("LOGVERBOSITY"),
};
const FieldTable UserBaseConfig::kFieldTable = makeFieldTable(kUserBaseConfigRows);
