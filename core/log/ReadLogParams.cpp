/*
 * Binds the READ_LOG record's three fields to their wire names LAST_ID, MAX_MSGS and QUEUE in one
 * field table.
 */
#include "core/log/ReadLogParams.h"

const char* const ReadLogParams::kTag = "READ_LOG";

static const FieldDesc kReadLogRows[] = {
    cvField<kFieldInt, &ReadLogParams::lastId>("LAST_ID"),
    cvField<kFieldInt, &ReadLogParams::maxMsgs>("MAX_MSGS"),
    cvField<kFieldString, &ReadLogParams::queue>("QUEUE"),
};

const FieldTable ReadLogParams::kFieldTable = makeFieldTable(kReadLogRows);
