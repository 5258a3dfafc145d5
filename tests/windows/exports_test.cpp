// The exports of the real Kavrel.dll as a host finds them with GetProcAddress.
#include <gtest/gtest.h>

#include "tests/windows/expected_functions.h"
#include "tests/windows/kavrel_dll.h"

namespace kavrel::wintest {
namespace {

class KavrelExports : public ::testing::Test {
  protected:
    LoadedDll dll_{KavrelDllBesideExe()};

    void SetUp() override {
        ASSERT_TRUE(dll_.Loaded()) << KavrelDllBesideExe() << ": error " << dll_.LoadError();
    }
};

struct EntryPoint {
    const char* plain;
    const char* decorated;
};

constexpr EntryPoint kEntryPoints[] = {
    {"TeskSetService", "_TeskSetService@4"},
    {"TeskRequiredVersion", "_TeskRequiredVersion@8"},
    {"TeskGetModuleApi", "_TeskGetModuleApi@8"},
    {"TeskReleaseModuleApi", "_TeskReleaseModuleApi@4"},
};

TEST_F(KavrelExports, EachEntryPointHasBothNamesForOneFunction) {
    for (const EntryPoint& e : kEntryPoints) {
        SCOPED_TRACE(e.plain);
        void* plain = dll_.Proc(e.plain);
        ASSERT_NE(plain, nullptr);
        EXPECT_EQ(dll_.Proc(e.decorated), plain);
        EXPECT_TRUE(dll_.InImage(plain));
        // The linker's own spelling of the stdcall name (no leading underscore) is not an
        // export: a host finds exactly the two names.
        EXPECT_EQ(dll_.Proc(e.decorated + 1), nullptr);
    }
}

TEST_F(KavrelExports, ScriptFunctionsOnlyUnderTypeEncodedNames) {
    for (const ExpectedFunction& f : kExpectedFunctions) {
        SCOPED_TRACE(f.exportName);
        EXPECT_TRUE(dll_.InImage(dll_.Proc(f.exportName)));
    }
    // Plain names would be C linkage, which the script functions do not have.
    EXPECT_EQ(dll_.Proc("NM_ReqNetOn"), nullptr);
    EXPECT_EQ(dll_.Proc("NM_GetDLLInfo"), nullptr);
}

TEST_F(KavrelExports, TableExportsUnderPlainNames) {
    for (const char* name : {"mirlDllGetTable", "mirlDllGetTable2", "mirlDllGetTable3"}) {
        SCOPED_TRACE(name);
        EXPECT_TRUE(dll_.InImage(dll_.Proc(name)));
    }
    EXPECT_EQ(dll_.Proc("_mirlDllGetTable3"), nullptr);
}

}  // namespace
}  // namespace kavrel::wintest
