// The function tables through which the host learns the 24 script functions: three forms
// of packed little-endian records, each beginning with the "MDLL_VERSION" header record.
// Address fields are pointer-wide. Sizes on 32-bit builds (what 32-bit hosts read) and on
// 64-bit builds:
//   MirlFunctionRecord3: 127 bytes (26 records: 3302); 64-bit 179 bytes (4654)
//     name 50, function 4|8, group 4|8, description 4|8, returnType 1,
//     parameterCount 4, parameterTypes 10, arrayDepths 10, parameterNames 10 x (4|8)
//   MirlFunctionRecord2: 79 bytes (26 records: 2054); 64-bit 83 bytes (2158)
//     name 50, function 4|8, returnType 1, parameterCount 4, parameterTypes 10,
//     arrayDepths 10
//   MirlFunctionTable1: one 104-byte block on every build (it holds no address)
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

#include "host/tesk_types.h"
#include "module/export.h"

static_assert(std::endian::native == std::endian::little, "the tables are little-endian");

// The address of an exported script function; the host calls it with the function's own
// signature (record types and parameter types).
using MirlFunctionAddress = void (*)();

inline constexpr std::size_t kMirlTableRecords = 26;  // header, 24 functions, terminator

#pragma pack(push, 1)

struct MirlFunctionRecord3 {
    char name[50];  // script name, zero-terminated, zero-padded
    MirlFunctionAddress function;
    const char* group;        // zero-terminated text
    const char* description;  // zero-terminated text
    char returnType;          // type letter
    std::uint32_t parameterCount;
    char parameterTypes[10];  // one type letter per parameter, zero-padded
    std::uint8_t arrayDepths[10];
    const char* parameterNames[10];  // null beyond parameterCount
};

struct MirlFunctionRecord2 {
    char name[50];  // at most 49 characters, zero-terminated, zero-padded
    MirlFunctionAddress function;
    char returnType;
    std::uint32_t parameterCount;
    char parameterTypes[10];
    std::uint8_t arrayDepths[10];
};

struct MirlFunctionTable1 {
    char name[20];  // "MDLL_VERSION"
    std::uint32_t function;
    char returnType;
    std::uint32_t parameterCount;
    char parameterTypes[75];  // "MDLL_EXP", then zeros to the end of the block
};

#pragma pack(pop)

static_assert(sizeof(MirlFunctionTable1) == 104);
static_assert(offsetof(MirlFunctionTable1, parameterTypes) == 29);
#if UINTPTR_MAX == 0xFFFFFFFFu
static_assert(sizeof(MirlFunctionRecord3) == 127);
static_assert(sizeof(MirlFunctionRecord3) * kMirlTableRecords == 3302);
static_assert(sizeof(MirlFunctionRecord2) == 79);
static_assert(sizeof(MirlFunctionRecord2) * kMirlTableRecords == 2054);
#else
static_assert(sizeof(MirlFunctionRecord3) == 179);
static_assert(sizeof(MirlFunctionRecord2) == 83);
#endif

extern "C" {
// The first form: describes no function. Constant.
KAVREL_EXPORT const MirlFunctionTable1* KAVREL_CDECL mirlDllGetTable();
// The second form, built on the first call and kept in secondFormTable until
// TeskReleaseModuleApi; the same address until then. Null when it cannot be allocated.
KAVREL_EXPORT MirlFunctionRecord2* KAVREL_CDECL mirlDllGetTable2();
// The third form: kMirlTableRecords records, the last all zero. Constant.
KAVREL_EXPORT const MirlFunctionRecord3* KAVREL_CDECL mirlDllGetTable3();
}

// Frees secondFormTable and sets it to null (TeskReleaseModuleApi).
void FreeSecondFormTable();
