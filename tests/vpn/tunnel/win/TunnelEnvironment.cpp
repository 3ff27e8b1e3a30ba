// Starts the socket layer once for the whole test program.
#include <gtest/gtest.h>

#include "core/net/win/SocketLayer.h"

namespace {

class SocketLayerEnvironment : public ::testing::Environment {
public:
    void SetUp() override { ASSERT_EQ(0, socketLayerStartup()); }
    void TearDown() override { shutdownSocketLayer(); }
};

const ::testing::Environment* const g_env = ::testing::AddGlobalTestEnvironment(new SocketLayerEnvironment);

}  // namespace
