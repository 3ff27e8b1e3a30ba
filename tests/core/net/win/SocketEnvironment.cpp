// Starts the socket layer once for the whole test program.
#include "support/win/SocketLayerEnvironment.h"
