// Names of new service instances and the words of the SERVICES target.
//
// A new instance of a type that allows several is named "<type>.<n>" with the lowest free
// n from 0; a single-instance type bears its type name, and a second instance of it is
// refused. An instance rebuilt from the registry keeps its key's name.
#pragma once

#include <vector>

#include "core/text/RcString.h"

// What the naming walk needs to know of one instance in the running list.
struct InstanceNameView {
    RcString typeName;
    RcString instanceName;
    bool allowMultiple = false;
};

struct InstanceNaming {
    bool refused = false;    // an instance of a single-instance type exists already
    RcString candidate;      // the free "<type>.<n>" (empty when no instance of the type exists)
    int counter = 0;         // the next number
};

// The walk over the running list (in list order) for a new instance of `typeName`. Types
// compare ignoring the case of ASCII letters; names too, as the registry keys they name do.
// On a collision the number goes up by one and the walk starts again, so it always ends.
InstanceNaming walkInstanceNames(const char* typeName, const std::vector<InstanceNameView>& running);

// The new instance's name: the given name when there is one; else for a type that allows
// several the candidate (or "<type>.<counter>" when none was made); else the type name.
RcString chooseInstanceName(const InstanceNaming& naming, const char* typeName,
                            const RcString& givenName, bool allowMultiple);

// A SERVICES word "<type>:<command>" is split at its first colon when that colon lies
// within the first 40 characters. False when there is no such colon.
bool splitServicesWord(const char* word, RcString& typePart, RcString& commandPart);

// True for the names of the temporary keys that staged registry saves and key renames
// make: "{{temp-context-" and eight hexadecimal digits, or "{{temp.key." or "{{temp.mark."
// and a decimal number, each followed by "}}".
bool isTemporaryKeyName(const char* name);
