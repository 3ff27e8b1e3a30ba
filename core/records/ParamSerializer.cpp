/*
 * Wraps a record's save in staging, committing on success and dropping on failure.
 */
#include "core/records/ParamSerializer.h"

#include "core/records/ParamLoader.h"

bool ParamSerializer::save(ParamLoader& record, bool withTag) {
    beginStaged();
    bool ok = record.save(*this, withTag);
    bool committed = endStaged(ok ? kStagedCommit : kStagedDrop);
    return ok && committed;
}
