// Starts the socket layer once for a whole test program: include this header in exactly
// one source file of the program.
#pragma once

#include <gtest/gtest.h>

#include "core/net/win/SocketLayer.h"

namespace testsupport {

class SocketLayerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(0, socketLayerStartup()); }
    void TearDown() override { shutdownSocketLayer(); }
};

inline const ::testing::Environment* const g_socketLayerEnvironment =
    ::testing::AddGlobalTestEnvironment(new SocketLayerEnvironment);

}  // namespace testsupport
