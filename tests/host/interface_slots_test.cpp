// The slot of every numbered operation of the host interfaces and of the interfaces the
// module implements for the host. Hosts built by other compilers call these interfaces by
// slot number, so no interface may declare a virtual destructor (two table entries under
// GCC, one elsewhere) or anything else that moves a slot. This source runs in the native
// and in the 32-bit Windows build.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "host/tesk_can.h"
#include "host/tesk_module.h"
#include "host/tesk_nl_service.h"
#include "host/tesk_node.h"
#include "host/tesk_script.h"
#include "host/tesk_service.h"
#include "host/tesk_timer.h"

namespace {

// Where a virtual operation sits, read from a pointer to it. Under the C++ ABI of GCC and
// clang on x86 (Linux and MinGW alike) such a pointer is two words: 1 + the byte offset of
// the operation's entry in the virtual table, then the adjustment of this.
struct MethodSlot {
    bool isVirtual = false;
    std::ptrdiff_t slot = -1;
    std::ptrdiff_t thisAdjustment = 0;
};

template <typename Class, typename Method>
MethodSlot SlotOf(Method Class::*method) {
    struct Words {
        std::uintptr_t pointer;
        std::ptrdiff_t adjustment;
    };
    static_assert(sizeof(method) == sizeof(Words));
    Words words;
    std::memcpy(&words, &method, sizeof words);
    MethodSlot result;
    result.isVirtual = (words.pointer & 1U) != 0;
    result.slot = static_cast<std::ptrdiff_t>((words.pointer - 1) / sizeof(void*));
    result.thisAdjustment = words.adjustment;
    return result;
}

struct SlotRow {
    const char* operation;
    std::ptrdiff_t expected;
    MethodSlot actual;
};

#define KAVREL_SLOT(Interface, Operation, slot)                         \
    SlotRow {                                                           \
#Interface "::" #Operation, slot, SlotOf(&Interface::Operation) \
    }

using Observer = TeskNLSIfIL::TeskNLSIfILObserver;

std::vector<SlotRow> HostInterfaceSlots() {
    return {
        KAVREL_SLOT(TeskService, GetVersion, 0),
        KAVREL_SLOT(TeskService, GetAttribute, 4),
        KAVREL_SLOT(TeskService, CreateTimer, 6),
        KAVREL_SLOT(TeskService, ReleaseTimer, 7),
        KAVREL_SLOT(TeskService, GetBusInterface, 10),
        KAVREL_SLOT(TeskService, ReleaseBusInterface, 11),
        KAVREL_SLOT(TeskService, CreateFunctionLookup, 12),
        KAVREL_SLOT(TeskService, ReleaseFunctionLookup, 13),
        KAVREL_SLOT(TeskService, WriteString, 14),
        KAVREL_SLOT(TeskService, WriteErrorString, 17),
        KAVREL_SLOT(TeskService, GetCurrentNode, 19),
        KAVREL_SLOT(TeskService, GetCurrentNodeLayer, 20),
        KAVREL_SLOT(TeskService, GetSimulationTime, 21),
        KAVREL_SLOT(TeskService, AbortMeasurement, 22),
        KAVREL_SLOT(TeskService, GetSimulationMode, 24),
        KAVREL_SLOT(TeskService, RegisterNLServiceApi, 31),
        KAVREL_SLOT(TeskService, RegisterNLService, 32),
        KAVREL_SLOT(TeskService, GetNLService, 33),
        KAVREL_SLOT(TeskService, UnregisterNLService, 34),
        KAVREL_SLOT(TeskService, ReleaseNLService, 35),

        KAVREL_SLOT(TeskNode, GetName, 0),
        KAVREL_SLOT(TeskNode, ReleaseFunction, 2),
        KAVREL_SLOT(TeskNode, GetBusName, 3),
        KAVREL_SLOT(TeskNode, GetAttribute, 7),

        KAVREL_SLOT(TeskTimer, SetSink, 0),
        KAVREL_SLOT(TeskTimer, Arm, 2),
        KAVREL_SLOT(TeskTimer, Cancel, 3),

        KAVREL_SLOT(TeskCan, RemoveReceiver, 3),
        KAVREL_SLOT(TeskCan, CreateReceiver, 4),
        KAVREL_SLOT(TeskCan, OutputMessage, 6),

        KAVREL_SLOT(TeskFunctionLookup, Find, 1),
        KAVREL_SLOT(TeskScriptFunction, Call, 4),

        KAVREL_SLOT(TeskNLSIfIL, GetServiceName, 0),
        KAVREL_SLOT(TeskNLSIfIL, GetServiceVersion, 1),
        KAVREL_SLOT(TeskNLSIfIL, GetInterfaceName, 2),
        KAVREL_SLOT(TeskNLSIfIL, GetInterfaceVersion, 3),
        KAVREL_SLOT(TeskNLSIfIL, IlStop, 6),
        KAVREL_SLOT(TeskNLSIfIL, IlStart, 7),
        KAVREL_SLOT(TeskNLSIfIL, IlIsActive, 8),
        KAVREL_SLOT(TeskNLSIfIL, AddObserver, 9),
        KAVREL_SLOT(TeskNLSIfIL, RemoveObserver, 10),
    };
}

std::vector<SlotRow> ModuleInterfaceSlots() {
    return {
        KAVREL_SLOT(TeskModuleApi, Init, 0),
        KAVREL_SLOT(TeskModuleApi, GetVersionText, 1),
        KAVREL_SLOT(TeskModuleApi, GetModuleFileAndVersion, 2),
        KAVREL_SLOT(TeskModuleApi, GetNodeInfo, 3),
        KAVREL_SLOT(TeskModuleApi, CreateObject, 4),
        KAVREL_SLOT(TeskModuleApi, ReleaseObject, 5),
        KAVREL_SLOT(TeskModuleApi, InitMeasurement, 6),
        KAVREL_SLOT(TeskModuleApi, EndMeasurement, 7),

        KAVREL_SLOT(TeskNodeLayerApi, GetNode, 0),
        KAVREL_SLOT(TeskNodeLayerApi, InitMeasurement, 1),
        KAVREL_SLOT(TeskNodeLayerApi, StartMeasurement, 2),
        KAVREL_SLOT(TeskNodeLayerApi, StopMeasurement, 3),
        KAVREL_SLOT(TeskNodeLayerApi, EndMeasurement, 4),
        KAVREL_SLOT(TeskNodeLayerApi, Destroy, 5),
        KAVREL_SLOT(TeskNodeLayerApi, QueryNodeLayerFlag, 6),

        KAVREL_SLOT(TeskOnCanMessage, OnCanMessage, 0),
        KAVREL_SLOT(TeskOnTimerSink, OnTimerEvent, 0),

        KAVREL_SLOT(TeskNLServiceApi, RegisterServices, 0),
        KAVREL_SLOT(TeskNLServiceApi, AcquireServices, 1),
        KAVREL_SLOT(TeskNLServiceApi, ReleaseServices, 2),
        KAVREL_SLOT(TeskNLServiceApi, UnregisterServices, 3),
        KAVREL_SLOT(TeskNLServiceApi, IgnoredCallA, 4),
        KAVREL_SLOT(TeskNLServiceApi, IgnoredCallB, 5),
        KAVREL_SLOT(TeskNLServiceApi, IgnoredCallC, 6),

        KAVREL_SLOT(Observer, OnIlEvent, 0),

        KAVREL_SLOT(TeskNLSIf_KavrelControl, GetServiceName, 0),
        KAVREL_SLOT(TeskNLSIf_KavrelControl, GetServiceVersion, 1),
        KAVREL_SLOT(TeskNLSIf_KavrelControl, GetInterfaceName, 2),
        KAVREL_SLOT(TeskNLSIf_KavrelControl, GetInterfaceVersion, 3),
        KAVREL_SLOT(TeskNLSIf_KavrelControl, RequestNetwork, 4),
        KAVREL_SLOT(TeskNLSIf_KavrelControl, ReleaseNetwork, 5),
        KAVREL_SLOT(TeskNLSIf_KavrelControl, AllowSwitching, 6),
    };
}

#undef KAVREL_SLOT

void ExpectSlots(const std::vector<SlotRow>& rows) {
#if !defined(__i386__) && !defined(__x86_64__)
    GTEST_SKIP() << "member-function pointers are read as the x86 C++ ABI lays them out";
#endif
    for (const SlotRow& row : rows) {
        SCOPED_TRACE(row.operation);
        EXPECT_TRUE(row.actual.isVirtual);
        EXPECT_EQ(row.actual.slot, row.expected);
        // In the interface's own (primary) table, the one a host pointer points at.
        EXPECT_EQ(row.actual.thisAdjustment, 0);
    }
}

TEST(InterfaceSlotsTest, HostInterfacesHaveTheirNumberedSlots) {
    ExpectSlots(HostInterfaceSlots());
}

TEST(InterfaceSlotsTest, ModuleInterfacesHaveTheirNumberedSlots) {
    ExpectSlots(ModuleInterfaceSlots());
}

// Every interface: polymorphic (the run-time checks and the slots need a table), without a
// virtual destructor (it would take one entry or two, depending on the compiler), and not
// destructible from outside, so that nobody deletes an object through an interface pointer.
template <typename Interface>
class InterfaceTest : public ::testing::Test {};

using Interfaces =
    ::testing::Types<TeskService, TeskNode, TeskTimer, TeskOnTimerSink, TeskBus, TeskCan,
                     TeskOnCanMessage, TeskFunctionLookup, TeskScriptFunction, TeskModuleApi,
                     TeskNodeLayerApi, TeskNLServiceApi, TeskNLService, TeskNLSIf_KavrelControl,
                     TeskNLSIfIL, Observer>;
TYPED_TEST_SUITE(InterfaceTest, Interfaces);

TYPED_TEST(InterfaceTest, HasNoVirtualDestructorAndCannotBeDeletedThroughIt) {
    EXPECT_TRUE(std::is_polymorphic_v<TypeParam>);
    EXPECT_FALSE(std::has_virtual_destructor_v<TypeParam>);
    EXPECT_FALSE(std::is_destructible_v<TypeParam>);
}

}  // namespace
