// The three function tables of the real Kavrel.dll, read byte by byte as a 32-bit host
// reads them: packed little-endian records with 4-byte addresses that point into the
// DLL's image.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "tests/windows/expected_functions.h"
#include "tests/windows/kavrel_dll.h"

namespace kavrel::wintest {
namespace {

using GetTableFn = const std::uint8_t*(__cdecl*)();

constexpr std::size_t kRecords = 26;
constexpr std::size_t kRecord3 = 127;
constexpr std::size_t kRecord2 = 79;

std::uint32_t U32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

std::vector<std::uint8_t> Bytes(const std::uint8_t* p, std::size_t n) {
    return std::vector<std::uint8_t>(p, p + n);
}

// A zero-terminated text padded with zeros to size bytes.
std::vector<std::uint8_t> Padded(const char* text, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0);
    std::memcpy(bytes.data(), text, std::strlen(text));
    return bytes;
}

class KavrelTables : public ::testing::Test {
  protected:
    LoadedDll dll_{KavrelDllBesideExe()};

    void SetUp() override {
        ASSERT_TRUE(dll_.Loaded()) << KavrelDllBesideExe() << ": error " << dll_.LoadError();
    }

    const std::uint8_t* Table(const char* exportName) const {
        auto get = reinterpret_cast<GetTableFn>(dll_.Proc(exportName));
        return get != nullptr ? get() : nullptr;
    }

    // A text that an address field points to, checked to lie in the image.
    std::string TextAt(std::uint32_t address) const {
        const char* text = reinterpret_cast<const char*>(static_cast<std::uintptr_t>(address));
        EXPECT_TRUE(dll_.InImage(text)) << std::hex << address;
        return dll_.InImage(text) ? std::string(text) : std::string();
    }
};

// The header record's fields after the name, in the second and third form's order
// (returnType, parameterCount, parameterTypes).
void ExpectHeaderTail(const std::uint8_t* p) {
    EXPECT_EQ(p[0], 0x01);
    EXPECT_EQ(U32(p + 1), 0xABCDu);
    EXPECT_EQ(Bytes(p + 5, 10), Padded("MDLL_EXP", 10));
}

TEST_F(KavrelTables, ThirdFormIs26RecordsOf127Bytes) {
    const std::uint8_t* t = Table("mirlDllGetTable3");
    ASSERT_NE(t, nullptr);
    ASSERT_TRUE(dll_.InImage(t, kRecords * kRecord3));  // 3302 bytes of constant data

    // Header: name, function 2, no group or description, the fixed values, no names.
    EXPECT_EQ(Bytes(t, 50), Padded("MDLL_VERSION", 50));
    EXPECT_EQ(U32(t + 50), 2u);
    EXPECT_EQ(Bytes(t + 54, 8), std::vector<std::uint8_t>(8, 0));
    ExpectHeaderTail(t + 62);
    EXPECT_EQ(Bytes(t + 77, 50), std::vector<std::uint8_t>(50, 0));

    for (std::size_t i = 0; i < kExpectedFunctions.size(); ++i) {
        const ExpectedFunction& f = kExpectedFunctions[i];
        SCOPED_TRACE(f.script);
        const std::uint8_t* r = t + (i + 1) * kRecord3;
        EXPECT_EQ(Bytes(r, 50), Padded(f.script, 50));
        EXPECT_EQ(U32(r + 50), reinterpret_cast<std::uintptr_t>(dll_.Proc(f.exportName)));
        EXPECT_EQ(TextAt(U32(r + 54)), "AUTOSAR NM");
        EXPECT_EQ(TextAt(U32(r + 58)), f.description);
        EXPECT_EQ(r[62], f.returnType);
        const std::uint32_t count = f.ParameterCount();
        EXPECT_EQ(U32(r + 63), count);
        std::vector<std::uint8_t> types(10, 0);
        std::vector<std::uint8_t> depths(10, 0);
        for (std::uint32_t p = 0; p < count; ++p) {
            types[p] = static_cast<std::uint8_t>(f.parameters[p].type);
            depths[p] = f.parameters[p].depth;
            EXPECT_EQ(TextAt(U32(r + 87 + 4 * p)), f.parameters[p].name);
        }
        EXPECT_EQ(Bytes(r + 67, 10), types);
        EXPECT_EQ(Bytes(r + 77, 10), depths);
        EXPECT_EQ(Bytes(r + 87 + 4 * count, 4 * (10 - count)),
                  std::vector<std::uint8_t>(4 * (10 - count), 0));
    }

    EXPECT_EQ(Bytes(t + 25 * kRecord3, kRecord3), std::vector<std::uint8_t>(kRecord3, 0));
}

TEST_F(KavrelTables, SecondFormIs26RecordsOf79BytesCopiedFromTheThird) {
    const std::uint8_t* t3 = Table("mirlDllGetTable3");
    const std::uint8_t* t2 = Table("mirlDllGetTable2");
    ASSERT_NE(t3, nullptr);
    ASSERT_NE(t2, nullptr);
    EXPECT_EQ(Table("mirlDllGetTable2"), t2);  // built once, then kept

    EXPECT_EQ(Bytes(t2, 50), Padded("MDLL_VERSION", 50));
    EXPECT_EQ(U32(t2 + 50), 2u);
    ExpectHeaderTail(t2 + 54);
    EXPECT_EQ(Bytes(t2 + 69, 10), std::vector<std::uint8_t>(10, 0));

    for (std::size_t i = 1; i <= kExpectedFunctions.size(); ++i) {
        SCOPED_TRACE(i);
        const std::uint8_t* r2 = t2 + i * kRecord2;
        const std::uint8_t* r3 = t3 + i * kRecord3;
        EXPECT_EQ(Bytes(r2, 50), Bytes(r3, 50));            // name
        EXPECT_EQ(U32(r2 + 50), U32(r3 + 50));              // function
        EXPECT_EQ(Bytes(r2 + 54, 25), Bytes(r3 + 62, 25));  // returnType .. arrayDepths
    }

    const std::uint8_t* terminator = t2 + 25 * kRecord2;  // ends at byte 2054
    EXPECT_EQ(terminator[0], 0);
    EXPECT_EQ(U32(terminator + 50), 0u);
}

TEST_F(KavrelTables, FirstFormIsOneConstantBlockOf104Bytes) {
    const std::uint8_t* t1 = Table("mirlDllGetTable");
    ASSERT_NE(t1, nullptr);
    ASSERT_TRUE(dll_.InImage(t1, 104));

    std::vector<std::uint8_t> expected = Padded("MDLL_VERSION", 104);
    expected[20] = 2;  // function: the number 2, little-endian
    expected[24] = 0x01;
    expected[25] = 0xCD;  // parameterCount 0xABCD
    expected[26] = 0xAB;
    std::memcpy(expected.data() + 29, "MDLL_EXP", 8);
    EXPECT_EQ(Bytes(t1, 104), expected);
}

}  // namespace
}  // namespace kavrel::wintest
