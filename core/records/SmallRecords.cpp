/*
 * Defines the tags and field tables of the small records. Each table lists its rows in the order
 * saveFields writes them, and none has a base table, so only own fields are stored.
 */
#include "core/records/SmallRecords.h"

const char* const StringParam::kTag = "STRING_PARAM";
// VALUE is the key row, so each item in a StringListParam is named by its text; under
// needsSafeItemNames, two texts that differ only in case, or an empty text, make the save fail.
static const FieldDesc kStringParamRows[] = {
    cvField<kFieldKey, &StringParam::value>("VALUE"),
};
const FieldTable StringParam::kFieldTable = makeFieldTable(kStringParamRows);

const char* const LoginParams::kTag = "LOGIN";
// PASSWORD is a kFieldString row, so saveFields writes it with writeString and does not call
// protectSecret.
static const FieldDesc kLoginParamsRows[] = {
    cvField<kFieldString, &LoginParams::login>("LOGIN"),
    cvField<kFieldString, &LoginParams::password>("PASSWORD"),
};
const FieldTable LoginParams::kFieldTable = makeFieldTable(kLoginParamsRows);

const char* const IntParam::kTag = "INT_PARAM";
static const FieldDesc kIntParamRows[] = {
    cvField<kFieldInt, &IntParam::value>("VALUE"),
};
const FieldTable IntParam::kFieldTable = makeFieldTable(kIntParamRows);

const char* const StringListParam::kTag = "STRINGLIST_PARAM";
// STRINGS is a list row: each StringParam is written as a list item between beginList and endList.
static const FieldDesc kStringListRows[] = {
    cvField<kFieldList, &StringListParam::strings>("STRINGS"),
};
const FieldTable StringListParam::kFieldTable = makeFieldTable(kStringListRows);

const char* const FileInfo::kTag = "FILE_INFO";
// There is no key row here, so FileInfo items in a FileList are named by index: "0000", "0001" and
// so on.
static const FieldDesc kFileInfoRows[] = {
    cvField<kFieldString, &FileInfo::name>("NAME"),
    cvField<kFieldBool, &FileInfo::isDir>("IS_DIR"),
};
const FieldTable FileInfo::kFieldTable = makeFieldTable(kFileInfoRows);

const char* const FileList::kTag = "FILE_LIST";
static const FieldDesc kFileListRows[] = {
    cvField<kFieldList, &FileList::list>("LIST"),
};
const FieldTable FileList::kFieldTable = makeFieldTable(kFileListRows);

const char* const CertInfo::kTag = "CERT_INFO";
// CertInfo has no key row either, so the items in CERTS are named by their position.
static const FieldDesc kCertInfoRows[] = {
    cvField<kFieldString, &CertInfo::issuer>("ISSUER"),
    cvField<kFieldString, &CertInfo::subject>("SUBJECT"),
    cvField<kFieldString, &CertInfo::validFrom>("VALID_FROM"),
    cvField<kFieldString, &CertInfo::validUntil>("VALID_UNTIL"),
    cvField<kFieldString, &CertInfo::hash>("HASH"),
};
const FieldTable CertInfo::kFieldTable = makeFieldTable(kCertInfoRows);

const char* const CertListParam::kTag = "CERT_LIST";
static const FieldDesc kCertListRows[] = {
    cvField<kFieldList, &CertListParam::certs>("CERTS"),
};
const FieldTable CertListParam::kFieldTable = makeFieldTable(kCertListRows);

const char* const NetworkInterfaceStat::kTag = "NETWORK_INTERFACE_STAT";
// LABEL is an int row, not a key, so LINK_USE items are named by position rather than by label.
static const FieldDesc kInterfaceStatRows[] = {
    cvField<kFieldInt, &NetworkInterfaceStat::label>("LABEL"),
    cvField<kFieldString, &NetworkInterfaceStat::prettyName>("PRETTY_NAME"),
    cvField<kFieldString, &NetworkInterfaceStat::inRate>("INRATE"),
    cvField<kFieldString, &NetworkInterfaceStat::outRate>("OUTRATE"),
};
const FieldTable NetworkInterfaceStat::kFieldTable = makeFieldTable(kInterfaceStatRows);

const char* const DashBoardInfo::kTag = "DASHBOARD_INFO";
// LINK_USE comes first, so the interface list is written before the counters and strings.
static const FieldDesc kDashBoardRows[] = {
    cvField<kFieldList, &DashBoardInfo::linkUse>("LINK_USE"),
    cvField<kFieldInt, &DashBoardInfo::userCount>("USER_COUNT"),
    cvField<kFieldInt, &DashBoardInfo::emailQueueSize>("EMAIL_QUEUE_SIZE"),
    cvField<kFieldInt, &DashBoardInfo::uptime>("UPTIME"),
    cvField<kFieldString, &DashBoardInfo::rscStat>("RSC_STAT"),
    cvField<kFieldString, &DashBoardInfo::driverInfo>("DRIVER_INFO"),
    cvField<kFieldString, &DashBoardInfo::serverVersion>("SERVER_VERSION"),
};
const FieldTable DashBoardInfo::kFieldTable = makeFieldTable(kDashBoardRows);

const char* const AboutInfo::kTag = "ABOUT_INFO";
static const FieldDesc kAboutRows[] = {
    cvField<kFieldString, &AboutInfo::version>("VERSION"),
    cvField<kFieldString, &AboutInfo::so>("SO"),
    cvField<kFieldString, &AboutInfo::platform>("PLATFORM"),
    cvField<kFieldString, &AboutInfo::adDomain>("AD_DOMAIN"),
};
const FieldTable AboutInfo::kFieldTable = makeFieldTable(kAboutRows);
