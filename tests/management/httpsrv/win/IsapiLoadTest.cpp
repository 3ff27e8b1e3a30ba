// The ISAPI extension library is loaded by its full path through the process's library
// loader, with its own folder searched for what it needs; a relative path is refused with
// the handler's error answer.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "HttpsrvWorld.h"
#include "core/sys/win/SystemLibraries.h"
#include "management/httpsrv/win/IsapiHandler.h"

using namespace httptest;

namespace {

std::vector<std::pair<std::string, DWORD>> g_loads;   // path, flags

// Records the call and loads for real, so that the library found is used.
HMODULE WINAPI recordAndLoad(LPCSTR name, HANDLE file, DWORD flags) {
    g_loads.emplace_back(name, flags);
    return ::LoadLibraryExA(name, file, flags);
}

class IsapiLoad : public ::testing::Test {
protected:
    void SetUp() override {
        g_loads.clear();
        calls.loadLibraryEx = recordAndLoad;
        calls.systemDirectory = ::GetSystemDirectoryA;
        calls.setDllDirectory = ::SetDllDirectoryA;
        setLibraryLoadCallsForTests(&calls);
    }
    void TearDown() override { setLibraryLoadCallsForTests(nullptr); }
    LibraryLoadCalls calls{};
};

TEST_F(IsapiLoad, TheExtensionIsLoadedByItsFullPathWithItsOwnFolderSearched) {
    const std::string path = probePath("httpsrv_isapi_probe.dll");
    IsapiModule module(RcString(path.c_str()));
    RcString error;
    EXPECT_NE(module.entry(error), nullptr) << error.c_str();
    ASSERT_EQ(g_loads.size(), 1u);
    EXPECT_EQ(g_loads[0].first, path);
    EXPECT_EQ(g_loads[0].second, static_cast<DWORD>(LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
    EXPECT_EQ(module.loads(), 1);
}

TEST_F(IsapiLoad, ARelativePathIsRefusedWithTheLoadErrorAndNothingIsLoaded) {
    for (const char* path : {"httpsrv_isapi_probe.dll", "win\\httpsrv_isapi_probe.dll", "\\httpsrv_isapi_probe.dll",
                             "Z:httpsrv_isapi_probe.dll"}) {
        SCOPED_TRACE(path);
        g_loads.clear();
        IsapiModule module{RcString(path)};
        RcString error;
        EXPECT_EQ(module.entry(error), nullptr);
        EXPECT_EQ(std::string(error.c_str()), std::string("Erro carregando dll ") + path + "\n");
        EXPECT_TRUE(g_loads.empty());
        // Asked again: the first answer stands, with no second try.
        error = RcString();
        EXPECT_EQ(module.entry(error), nullptr);
        EXPECT_EQ(std::string(error.c_str()), std::string("Erro carregando dll ") + path + "\n");
        EXPECT_EQ(module.loads(), 1);
    }
}

TEST_F(IsapiLoad, ARequestForARelativelyConfiguredExtensionGetsTheErrorPage) {
    HttpWorld world;
    world.put("x.isa", "");
    world.put("y.rel", "");
    TestHttpServer server;
    HttpsrvConfig* config = world.newConfig(server);
    HttpWorld::addProbes(*config);
    HttpWorld::addExtension(*config, ".rel", "httpsrv_isapi_probe.dll");
    ASSERT_TRUE(world.start(server, config));

    const std::string refused = roundTrip(world.port, "GET /y.rel HTTP/1.0\r\n\r\n");
    EXPECT_NE(refused.find("Erro carregando dll httpsrv_isapi_probe.dll"), std::string::npos) << refused;
    EXPECT_TRUE(world.waitForLog("Erro carregando dll httpsrv_isapi_probe.dll")) << world.logText();
    // The same library by its full path answers.
    EXPECT_EQ(roundTrip(world.port, "GET /x.isa?redirect HTTP/1.0\r\n\r\n"),
              "HTTP/1.0 302 Moved\r\nLocation: /moved.htm\r\n\r\n");
    ASSERT_EQ(g_loads.size(), 1u);
    EXPECT_EQ(g_loads[0].first, probePath("httpsrv_isapi_probe.dll"));
}

}  // namespace
