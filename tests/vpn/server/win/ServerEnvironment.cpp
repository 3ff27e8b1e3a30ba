// The socket layer for the whole test program.
#include "support/win/SocketLayerEnvironment.h"
