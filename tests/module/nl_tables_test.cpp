// The three function-table forms, byte by byte where the host reads bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/entry_points.h"
#include "module/module_state.h"
#include "module/nl_api.h"
#include "module/nl_tables.h"
#include "sim/simhost/function_table.h"

namespace {

constexpr std::size_t kAddress = sizeof(void*);

const std::uint8_t* Bytes(const void* p) {
    return static_cast<const std::uint8_t*>(p);
}

std::uint64_t ReadLittleEndian(const std::uint8_t* p, std::size_t size) {
    std::uint64_t value = 0;
    for (std::size_t i = size; i-- > 0;) {
        value = (value << 8) | p[i];
    }
    return value;
}

template <typename Function>
std::uint64_t AddressOf(Function* f) {
    return reinterpret_cast<std::uintptr_t>(f);
}

// A packed field copied out by its offset: a reference or pointer to it may be misaligned.
template <typename T>
T ReadPacked(const void* record, std::size_t offset) {
    T value;
    std::memcpy(&value, static_cast<const std::uint8_t*>(record) + offset, sizeof(T));
    return value;
}

template <typename Record>
MirlFunctionAddress FunctionOf(const Record& r) {
    return ReadPacked<MirlFunctionAddress>(&r, offsetof(Record, function));
}

template <typename Record>
std::uint32_t ParameterCountOf(const Record& r) {
    return ReadPacked<std::uint32_t>(&r, offsetof(Record, parameterCount));
}

const char* ParameterNameOf(const MirlFunctionRecord3& r, std::size_t i) {
    return ReadPacked<const char*>(&r,
                                   offsetof(MirlFunctionRecord3, parameterNames) + i * kAddress);
}

TEST(NlTables, ThirdFormRecordSizesAndFieldOffsets) {
    EXPECT_EQ(sizeof(MirlFunctionRecord3), 75 + 13 * kAddress);
    EXPECT_EQ(sizeof(MirlFunctionRecord2), 75 + kAddress);
    EXPECT_EQ(offsetof(MirlFunctionRecord3, function), 50u);
    EXPECT_EQ(offsetof(MirlFunctionRecord3, returnType), 50 + 3 * kAddress);
    EXPECT_EQ(offsetof(MirlFunctionRecord3, parameterCount), 51 + 3 * kAddress);
    EXPECT_EQ(offsetof(MirlFunctionRecord3, parameterNames), 75 + 3 * kAddress);
    EXPECT_EQ(offsetof(MirlFunctionRecord2, parameterCount), 51 + kAddress);
}

TEST(NlTables, ThirdFormHeaderRecordBytes) {
    const std::uint8_t* r = Bytes(mirlDllGetTable3());
    EXPECT_STREQ(reinterpret_cast<const char*>(r), "MDLL_VERSION");
    EXPECT_EQ(std::vector<std::uint8_t>(r + 12, r + 50), std::vector<std::uint8_t>(38, 0));
    EXPECT_EQ(ReadLittleEndian(r + 50, kAddress), 2u);
    EXPECT_EQ(ReadLittleEndian(r + 50 + kAddress, kAddress), 0u);      // group
    EXPECT_EQ(ReadLittleEndian(r + 50 + 2 * kAddress, kAddress), 0u);  // description
    const std::uint8_t* rest = r + 50 + 3 * kAddress;
    EXPECT_EQ(rest[0], 0x01);
    EXPECT_EQ(ReadLittleEndian(rest + 1, 4), 0xABCDu);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(rest + 5), 10),
              std::string("MDLL_EXP\0\0", 10));
    const std::size_t tail = sizeof(MirlFunctionRecord3) - (rest + 15 - r);
    EXPECT_EQ(std::vector<std::uint8_t>(rest + 15, rest + 15 + tail),
              std::vector<std::uint8_t>(tail, 0));
}

TEST(NlTables, ThirdFormFunctionRecordsAndTerminator) {
    const MirlFunctionRecord3* table = mirlDllGetTable3();
    const MirlFunctionRecord3& request = table[1];
    EXPECT_STREQ(request.name, "Nm_NetworkRequest");
    EXPECT_EQ(AddressOf(FunctionOf(request)), AddressOf(&NM_ReqNetOn));
    EXPECT_STREQ(request.group, "AUTOSAR NM");
    EXPECT_STREQ(request.description, "Request network activity");
    EXPECT_EQ(request.returnType, 'L');
    EXPECT_EQ(ParameterCountOf(request), 0u);

    const MirlFunctionRecord3& setUserData = table[7];
    EXPECT_STREQ(setUserData.name, "Nm_SetUserData");
    EXPECT_EQ(AddressOf(FunctionOf(setUserData)), AddressOf(&NM_SetUserData));
    EXPECT_EQ(setUserData.returnType, 'V');
    EXPECT_EQ(ParameterCountOf(setUserData), 2u);
    EXPECT_EQ(std::string(setUserData.parameterTypes, 10), std::string("BD\0\0\0\0\0\0\0\0", 10));
    EXPECT_EQ(setUserData.arrayDepths[0], 1);
    EXPECT_EQ(setUserData.arrayDepths[1], 0);
    EXPECT_STREQ(setUserData.parameterNames[0], "userData");
    EXPECT_STREQ(setUserData.parameterNames[1], "count");
    EXPECT_EQ(ParameterNameOf(setUserData, 2), nullptr);

    EXPECT_STREQ(table[12].description, "Set the value of the \"control bit vector\"");
    EXPECT_STREQ(table[11].name, "Nm_CheckRemoteSleepInd");
    EXPECT_EQ(AddressOf(FunctionOf(table[11])), AddressOf(&NM_GetRemoteSleep));
    EXPECT_EQ(table[11].returnType, 'L');
    EXPECT_STREQ(table[24].name, "Nm_SetILSleepTime");
    EXPECT_STREQ(table[24].parameterNames[0], "timeMS");

    const std::uint8_t* terminator = Bytes(&table[kMirlTableRecords - 1]);
    EXPECT_EQ(std::vector<std::uint8_t>(terminator, terminator + sizeof(MirlFunctionRecord3)),
              std::vector<std::uint8_t>(sizeof(MirlFunctionRecord3), 0));
}

TEST(NlTables, ThirdFormReadsAsTheHostReadsIt) {
    std::string error;
    const auto functions = kavrel::sim::ParseFunctionTable3(Bytes(mirlDllGetTable3()), &error);
    ASSERT_TRUE(functions) << error;
    ASSERT_EQ(functions->size(), 24u);
    const std::vector<std::string> expected = {"Nm_NetworkRequest",
                                               "Nm_NetworkRelease",
                                               "Nm_PassiveStartUp",
                                               "Nm_RequestBusSynch",
                                               "Nm_RepeatMessageRequest",
                                               "Nm_GetNodeState",
                                               "Nm_SetUserData",
                                               "Nm_GetUserData",
                                               "Nm_GetPduData",
                                               "Nm_GetNodeIdentifier",
                                               "Nm_CheckRemoteSleepInd",
                                               "Nm_SetControlBitVector",
                                               "Nm_ActivateBusLoadReduction",
                                               "Nm_DeactivateBusLoadReduction",
                                               "Nm_DisableCommunication",
                                               "Nm_EnableCommunication",
                                               "Nm_GetState",
                                               "Nm_EnablePassiveMode",
                                               "Nm_DisablePassiveMode",
                                               "Nm_GetNodeName",
                                               "Nm_GetLocalNodeIdentifier",
                                               "Nm_SetVerbosity",
                                               "Nm_GetDLLInfo",
                                               "Nm_SetILSleepTime"};
    for (std::size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ((*functions)[i].name, expected[i]);
        EXPECT_EQ((*functions)[i].group, "AUTOSAR NM");
    }
    const auto& nodeName = (*functions)[19];
    ASSERT_EQ(nodeName.params.size(), 2u);
    EXPECT_EQ(nodeName.params[0].type, 'C');
    EXPECT_EQ(nodeName.params[0].arrayDepth, 1);
    EXPECT_EQ(nodeName.params[0].name, "bufferOut");
    EXPECT_EQ(nodeName.params[1].type, 'D');
    EXPECT_EQ((*functions)[20].returnType, 'D');
}

TEST(NlTables, FirstFormIsTheHeaderAloneIn104Bytes) {
    const std::uint8_t* b = Bytes(mirlDllGetTable());
    std::vector<std::uint8_t> expected(104, 0);
    std::memcpy(expected.data(), "MDLL_VERSION", 12);
    expected[20] = 2;
    expected[24] = 0x01;
    expected[25] = 0xCD;
    expected[26] = 0xAB;
    std::memcpy(expected.data() + 29, "MDLL_EXP", 8);
    EXPECT_EQ(std::vector<std::uint8_t>(b, b + 104), expected);
}

class SecondFormTest : public ::testing::Test {
  protected:
    ~SecondFormTest() override { TeskReleaseModuleApi(nullptr); }
};

TEST_F(SecondFormTest, IsBuiltOnceAsACopyOfTheThirdForm) {
    ASSERT_EQ(secondFormTable, nullptr);
    MirlFunctionRecord2* table = mirlDllGetTable2();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(mirlDllGetTable2(), table);
    EXPECT_EQ(secondFormTable, table);

    const MirlFunctionRecord3* third = mirlDllGetTable3();
    for (std::size_t i = 0; i + 1 < kMirlTableRecords; ++i) {
        EXPECT_STREQ(table[i].name, third[i].name);
        EXPECT_EQ(FunctionOf(table[i]), FunctionOf(third[i]));
        EXPECT_EQ(table[i].returnType, third[i].returnType);
        EXPECT_EQ(ParameterCountOf(table[i]), ParameterCountOf(third[i]));
        EXPECT_EQ(std::memcmp(table[i].parameterTypes, third[i].parameterTypes, 10), 0);
        EXPECT_EQ(std::memcmp(table[i].arrayDepths, third[i].arrayDepths, 10), 0);
    }
    EXPECT_STREQ(table[1].name, "Nm_NetworkRequest");
    EXPECT_EQ(AddressOf(FunctionOf(table[1])), AddressOf(&NM_ReqNetOn));
    EXPECT_EQ(table[1].returnType, 'L');
    EXPECT_EQ(ParameterCountOf(table[1]), 0u);
    EXPECT_EQ(table[kMirlTableRecords - 1].name[0], '\0');
    EXPECT_EQ(FunctionOf(table[kMirlTableRecords - 1]), nullptr);

    const std::uint8_t* header = Bytes(table);
    EXPECT_EQ(ReadLittleEndian(header + 50, kAddress), 2u);
    EXPECT_EQ(header[50 + kAddress], 0x01);
    EXPECT_EQ(ReadLittleEndian(header + 51 + kAddress, 4), 0xABCDu);
}

TEST_F(SecondFormTest, IsFreedByModuleReleaseAndBuiltAgainLater) {
    ASSERT_NE(mirlDllGetTable2(), nullptr);
    TeskReleaseModuleApi(nullptr);
    EXPECT_EQ(secondFormTable, nullptr);
    MirlFunctionRecord2* again = mirlDllGetTable2();
    ASSERT_NE(again, nullptr);
    EXPECT_STREQ(again[24].name, "Nm_SetILSleepTime");
}

}  // namespace
