/*
 * Tests how native code finds and calls functions that a simulated node's script defines. A test
 * defines a function with a parameter signature and a return letter, obtains it through the host's
 * lookup service or from the node, and calls it with a block of argument slots. The handler then
 * sees decoded arguments, and the test checks the return codes, the result and any memory the
 * handler changed. Handles and lookups are counted, so whatever is acquired must be released on
 * its owner before the function can be removed.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "recorders.h"
#include "sim/simhost/sim_host.h"

namespace kavrel::sim {
namespace {

class ScriptFunctionTest : public ::testing::Test {
  protected:
    // Each call creates a lookup that the caller has to hand back with ReleaseFunctionLookup.
    TeskFunctionLookup* Lookup() {
        TeskFunctionLookup* lookup = nullptr;
        EXPECT_EQ(host.Service().CreateFunctionLookup(&lookup, 1, 1), 0);
        return lookup;
    }
    // Declared before the node references because members are initialised in this order and both
    // come from host.
    SimHost host;
    SimNode& node = host.AddNode("Gateway", "Body");
    SimNode& other = host.AddNode("Door", "Body");
};

TEST_F(ScriptFunctionTest, FindMatchesNameParameterLettersAndReturnLetterExactly) {
    // The array is defined as B[] but looked up as plain B: the brackets are not part of the
    // letters that Find compares.
    ASSERT_NE(node.DefineFunction("Nm_PduRxInd", "DDLB[]", 'V', nullptr), nullptr);
    ASSERT_NE(node.DefineFunction("Nm_NetworkModeInd", "", 'V', nullptr), nullptr);
    TeskFunctionLookup* lookup = Lookup();
    struct Case {
        TeskNode* node;
        const char* name;
        const char* params;
        char ret;
        std::int32_t result;
    };
    // Expected codes: 0 for a match, 1 when the name, letters, return type or node differ, 2 for a
    // null node.
    const Case cases[] = {
        {&node, "Nm_PduRxInd", "DDLB", 'V', 0},
        {&node, "Nm_NetworkModeInd", "", 'V', 0},
        {&node, "Nm_PduRxInd", "DDL", 'V', 1},
        {&node, "Nm_PduRxInd", "DDLBB", 'V', 1},
        {&node, "Nm_PduRxInd", "DDLB", 'L', 1},
        {&node, "nm_pdurxind", "DDLB", 'V', 1},
        {&node, "Nm_PduRxInd ", "DDLB", 'V', 1},
        {&other, "Nm_PduRxInd", "DDLB", 'V', 1},  // another node's script
        {nullptr, "Nm_PduRxInd", "DDLB", 'V', 2},
    };
    for (const Case& c : cases) {
        TeskScriptFunction* f = nullptr;
        EXPECT_EQ(lookup->Find(&f, c.node, c.name, c.params, c.ret), c.result)
            << c.name << " " << c.params << " " << c.ret;
        EXPECT_EQ(f != nullptr, c.result == 0);
        if (f != nullptr) {
            // Every match in the table belongs to node, so each handle goes back there.
            EXPECT_EQ(node.ReleaseFunction(f), 0);
        }
    }
    EXPECT_EQ(host.Service().ReleaseFunctionLookup(lookup), 0);
    EXPECT_EQ(host.Service().ReleaseFunctionLookup(lookup), 1);
    EXPECT_EQ(host.LiveLookups(), 0u);
}

TEST_F(ScriptFunctionTest, CallDecodesTheBlockFromLastParameterToFirst) {
    // Nm_PduRxInd(canId D, nodeId D, repeatMessageRequest L, data B[]): the block holds
    // dlc, address of data, repeatMessageRequest, nodeId, canId.
    std::vector<std::uint32_t> scalars;
    std::vector<std::uint8_t> bytes;
    node.DefineFunction("Nm_PduRxInd", "DDLB[]", 'V', [&](const ScriptArgs& a) {
        scalars = {a[0].value, a[1].value, static_cast<std::uint32_t>(a[2].AsInt32())};
        EXPECT_TRUE(a[3].array);
        bytes.assign(a[3].Elements<std::uint8_t>(), a[3].Elements<std::uint8_t>() + a[3].count);
        return 0;
    });
    std::uint8_t data[3] = {0x0A, 0x40, 0x77};
    // An array takes two slots, count then address, so four parameters need five slots. The last
    // slot, 0x40A, arrives as a[0], and the leading 3 becomes a[3].count.
    const TeskArgSlot block[] = {3, reinterpret_cast<TeskArgSlot>(data), 1, 0x0A, 0x40A};
    TeskScriptFunction* f = node.AcquireFunction("Nm_PduRxInd", "DDLB", 'V');
    ASSERT_NE(f, nullptr);
    // A nonzero start value makes any write to the result visible.
    std::int32_t result = -8;
    EXPECT_EQ(f->Call(&result, block), 0);
    EXPECT_EQ(result, -8);  // V: the result is left alone
    EXPECT_EQ(scalars, (std::vector<std::uint32_t>{0x40A, 0x0A, 1}));
    EXPECT_EQ(bytes, (std::vector<std::uint8_t>{0x0A, 0x40, 0x77}));
}

TEST_F(ScriptFunctionTest, ArraysPassedByReferenceCanBeChangedByTheScript) {
    // Nm_PreSendInd(length W[], data B[]): block 8, address of data, 1, address of length.
    node.DefineFunction("Nm_PreSendInd", "W[]B[]", 'V', [](const ScriptArgs& a) {
        // The counts come from the block's slots: 1 for length and 8 for data.
        EXPECT_EQ(a[0].count, 1u);
        EXPECT_EQ(a[1].count, 8u);
        *a[0].Elements<std::uint16_t>() = 4;
        a[1].Elements<std::uint8_t>()[7] = 0xEE;
        return 0;
    });
    std::uint16_t length = 8;
    std::uint8_t data[8] = {};
    const TeskArgSlot block[] = {8, reinterpret_cast<TeskArgSlot>(data), 1,
                                 reinterpret_cast<TeskArgSlot>(&length)};
    // A V function has no result to store, so the result pointer may be null here.
    ASSERT_EQ(node.FindFunction("Nm_PreSendInd")->Call(nullptr, block), 0);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(data[7], 0xEE);
}

TEST_F(ScriptFunctionTest, ResultOfAValueFunctionAndMissingBlock) {
    node.DefineFunction("Twice", "L", 'L', [](const ScriptArgs& a) { return 2 * a[0].AsInt32(); });
    // Going through uint32_t keeps the sign from spreading into a wider slot: -21 is passed as
    // 0xFFFFFFEB, AsInt32 reads it back as -21, and doubling gives -42.
    const TeskArgSlot block[] = {static_cast<TeskArgSlot>(static_cast<std::uint32_t>(-21))};
    std::int32_t result = 0;
    ScriptFunction* f = node.FindFunction("Twice");
    EXPECT_EQ(f->Call(&result, block), 0);
    EXPECT_EQ(result, -42);
    // L needs an argument, so a null block is refused with 1, and the refused call is not added to
    // CallCount.
    EXPECT_EQ(f->Call(&result, nullptr), 1);
    EXPECT_EQ(f->CallCount(), 1u);
}

TEST_F(ScriptFunctionTest, TheFunctionsNodeIsCurrentWhileItRuns) {
    test::StubModule module, otherModule;
    test::StubNodeLayer layer;
    node.BindNodeLayer(&module, &layer);
    TeskNode* seen = nullptr;
    TeskNodeLayerApi* seenLayer = nullptr;
    // Starts non-null so that the final null check proves the service cleared it for a module with
    // no layer bound to this node.
    TeskNodeLayerApi* otherModuleLayer = &layer;
    node.DefineFunction("Probe", "", 'V', [&](const ScriptArgs&) {
        host.Service().GetCurrentNode(&seen);
        host.Service().GetCurrentNodeLayer(&seenLayer, &module);
        host.Service().GetCurrentNodeLayer(&otherModuleLayer, &otherModule);
        return 0;
    });
    // Called from inside Door's script: Gateway's function still runs as Gateway.
    host.RunAsNode(other, [&] { node.FindFunction("Probe")->Call(nullptr, nullptr); });
    EXPECT_EQ(seen, &node);
    EXPECT_EQ(seenLayer, &layer);
    EXPECT_EQ(otherModuleLayer, nullptr);

    // Starts non-null for the same reason: outside a script the call must fail and also clear the
    // pointer.
    TeskNode* outside = &node;
    EXPECT_NE(host.Service().GetCurrentNode(&outside), 0);
    EXPECT_EQ(outside, nullptr);
}

TEST_F(ScriptFunctionTest, HandlesAreCountedUntilReleasedOnTheirNode) {
    node.DefineFunction("F", "", 'V', nullptr);
    TeskScriptFunction* f = node.AcquireFunction("F", "", 'V');
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(node.OutstandingFunctionHandles(), 1u);
    // Redefinition and removal are both refused while a handle is out, so the holder's pointer
    // stays usable.
    EXPECT_EQ(node.DefineFunction("F", "L", 'V', nullptr), nullptr);  // handed out
    EXPECT_FALSE(node.RemoveFunction("F"));
    // A release on the wrong node returns 1 and leaves the handle outstanding, which is why the
    // release on node still succeeds.
    EXPECT_EQ(other.ReleaseFunction(f), 1);
    EXPECT_EQ(node.ReleaseFunction(f), 0);
    EXPECT_EQ(node.ReleaseFunction(f), 1);
    EXPECT_EQ(node.OutstandingFunctionHandles(), 0u);
    EXPECT_TRUE(node.RemoveFunction("F"));
}

TEST_F(ScriptFunctionTest, MalformedSignaturesAreRefused) {
    // In turn: an unknown letter, V as a parameter, two half-written bracket pairs, eleven
    // parameters, and brackets without a letter.
    for (const char* params : {"X", "V", "B[", "B]", "LLLLLLLLLLL", "[]"}) {
        EXPECT_EQ(node.DefineFunction("F", params, 'V', nullptr), nullptr) << params;
    }
    EXPECT_EQ(node.DefineFunction("F", "", 'Q', nullptr), nullptr);
    // Ten parameters are still accepted, which puts the limit between this and the eleven refused
    // above.
    EXPECT_NE(node.DefineFunction("F", "LLLLLLLLLL", 'V', nullptr), nullptr);
}

TEST_F(ScriptFunctionTest, FailingLookupServiceGivesNoLookup) {
    // Set on a host that is already built; the next CreateFunctionLookup call must honour it,
    // return nonzero and leave no live lookup behind.
    host.Options().failCreateFunctionLookup = true;
    TeskFunctionLookup* lookup = nullptr;
    EXPECT_NE(host.Service().CreateFunctionLookup(&lookup, 1, 1), 0);
    EXPECT_EQ(lookup, nullptr);
    EXPECT_EQ(host.LiveLookups(), 0u);
}

}  // namespace
}  // namespace kavrel::sim
