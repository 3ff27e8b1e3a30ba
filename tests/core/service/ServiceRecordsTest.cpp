/*
 * Checks each service record's tag and the order of its field rows, using a record derived from
 * ServiceParams declared here to show the ServiceParams fields. It also checks GroupParams key
 * text and the texts for service states.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/records/StringSerializer.h"
#include "core/service/ServiceRecords.h"
#include "core/service/ServiceTexts.h"

namespace {

// Row names of a record's tables, base first, joined by blanks.
std::string fieldNames(const FieldTable& table) {
    // Recursing into the base table first puts base rows before the record's own rows, joined by
    // single blanks.
    std::string out = table.base ? fieldNames(*table.base) : "";
    for (int i = 0; i < table.count; ++i) out += (out.empty() ? "" : " ") + std::string(table.rows[i].name);
    return out;
}

// Adds no fields: its table is empty with ServiceParams's table as base, so its field list is
// exactly the ServiceParams rows.
struct ProbeParams : ServiceParams {
    CV_RECORD(ProbeParams)
};
const char* const ProbeParams::kTag = "PROBE";
const FieldTable ProbeParams::kFieldTable = makeEmptyFieldTable(&ServiceParams::kFieldTable);

}  // namespace

TEST(ServiceRecords, TagsAndFieldOrder) {
    ServiceInfo si;
    ServiceList sl;
    AddToLogParams al;
    ConnectionInfo ci;
    ConnectionList cl;
    GroupParams gp;
    ProbeParams pp;
    const struct {
        ParamLoader* record;
        const char* tag;
        const char* fields;
    } rows[] = {
        {&si, "SVC_INFO", "INSTANCE SERVICE STATUS PORT HAS_GROUP_CONFIG OID ALLOW_MULTIPLE_INSTANCES"},
        {&sl, "SERVICES", "SERVICES"},
        {&al, "ADD_TO_LOG_PARAMS", "IP USER TYPE MESSAGE"},
        {&ci, "CONNECTION_INFO",
         "ID IP_FROM IF_FROM IP_TO IF_TO PORT_FROM PORT_TO START_TIME LAST_TIME SVC_NAME USER_NAME "
         "DPI_PROTO_NAME BYTES_IN BYTES_OUT"},
        {&cl, "CONNECTION_LIST", "CONNECTIONS"},
        {&gp, "GROUP_PARAMS", "REP_VERSION REP_HOST GROUP ALLOWED"},
        {&pp, "PROBE", "SERVICE STATUS AUTO_START LOGFILE LOGSIZE LOGVERBOSITY MAX_REQUESTS"},
    };
    for (const auto& r : rows) {
        EXPECT_STREQ(r.record->tag(), r.tag);
        EXPECT_EQ(fieldNames(r.record->fieldTable()), r.fields) << r.tag;
    }
    // The key text is the group field: empty by default, "staff" once set.
    EXPECT_STREQ(gp.keyText().c_str(), "");
    gp.group = "staff";
    EXPECT_STREQ(gp.keyText().c_str(), "staff");
}

TEST(ServiceRecords, StateTexts) {
    EXPECT_STREQ(serviceStateText(kServiceStopped), "STOPPED");
    EXPECT_STREQ(serviceStateText(kServiceError), "ERROR");
    EXPECT_STREQ(serviceStateText(kServiceRunning), "RUNNING");
    // An unknown state such as 7 falls back to "STOPPED".
    EXPECT_STREQ(serviceStateText(7), "STOPPED");
}
