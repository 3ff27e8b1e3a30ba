// The SERVICES target of the management commands: the list of running instances, the
// installed types, and creation and defaults per type ("<type>:CREATE",
// "<type>:GET_DEFAULTS"). The instance commands are Service::command.
//
// Both handlers take the command word, the serializer that carries the request record and
// receives the reply record (may be null), and the error text; they return false with the
// text set on failure and may set a result text on success. They run under the command lock.
#pragma once

#include <cstdint>

#include "core/text/RcString.h"

class BaseConnection;
class ParamSerializer;
struct ConnectionList;

bool handleServicesCommand(const char* name, ParamSerializer* serializer, RcString& text);

// Appends the CONNECTION_INFO of a connection to the list when its last traffic time is
// at least `minimumTime` (LIST_CONNECTIONS of an instance and of SESSION).
void appendConnectionInfo(BaseConnection& connection, uint32_t minimumTime, ConnectionList& list);
