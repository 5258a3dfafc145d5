// A host whose compiler gives a virtual destructor one table entry deletes a node layer
// by calling entry 5 of the node layer's table with 1, and destroys it in place with 0.
// These tests call that entry as such a host's code does: by address, with the platform's
// calling convention for member functions.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <new>

#include "host/tesk_module.h"
#include "host/tesk_nl_service.h"
#include "module/entry_points.h"
#include "sim/simhost/sim_host.h"
#include "testcontrol/bus_registry.h"

namespace {

#if defined(_WIN32) && defined(__i386__)
#define KAVREL_THISCALL __attribute__((thiscall))
#else
#define KAVREL_THISCALL
#endif

using DestructorEntry = void(KAVREL_THISCALL*)(TeskNodeLayerApi* self, std::uint32_t flags);

// The object's first word points at its table of operations.
DestructorEntry TableEntry(TeskNodeLayerApi* object, std::size_t slot) {
    using AnyEntry = void (*)();
    const AnyEntry* table = nullptr;
    std::memcpy(&table, static_cast<void*>(object), sizeof table);
    return reinterpret_cast<DestructorEntry>(table[slot]);
}

class NodeLayerDestroyTest : public ::testing::TestWithParam<std::uint32_t> {
  protected:
    NodeLayerDestroyTest() {
        ClearBusRegistry();
        TeskSetService(&host.Service());
        module = TeskGetModuleApi(0, 0);
    }
    ~NodeLayerDestroyTest() override {
        TeskReleaseModuleApi(module);
        TeskSetService(nullptr);
        ClearBusRegistry();
    }

    kavrel::sim::SimHost host;
    TeskModuleApi* module = nullptr;
};

TEST_P(NodeLayerDestroyTest, EntryFiveEndsTheNodeLayerAndBit0FreesIt) {
    const std::uint32_t flags = GetParam();
    kavrel::sim::SimNode& node = host.AddNode("Door", "Body");
    TeskNodeLayerApi* layer = nullptr;
    ASSERT_EQ(module->CreateObject(&layer, &node, 0, 0), 0);
    ASSERT_NE(layer, nullptr);
    ASSERT_EQ(node.BusInterfacesOut(), 1);
    ASSERT_EQ(host.LiveTimers(), 1u);
    host.NlServices().RemoveEntriesOf(dynamic_cast<TeskNLServiceApi*>(layer));
    void* storage = dynamic_cast<void*>(layer);

    TableEntry(layer, 5)(layer, flags);

    EXPECT_EQ(node.BusInterfacesOut(), 0);
    EXPECT_EQ(host.LiveTimers(), 0u);
    // Without bit 0 the storage is the caller's to free; freed twice, the sanitizer build
    // reports it, and left unfreed after bit 0, its leak check does.
    if ((flags & 1U) == 0) {
        ::operator delete(storage);
    }
}

INSTANTIATE_TEST_SUITE_P(Flags, NodeLayerDestroyTest, ::testing::Values(1U, 0U, 3U));

}  // namespace
