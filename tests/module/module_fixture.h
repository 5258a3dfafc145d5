// A simulation host with the module obtained through its entry points, as a host does:
// hostService set, one VNMModuleApi in moduleInstance, the defaults and the bus registry
// fresh. Node layers created through the fixture run their measurements by hand and are
// released before the host goes.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "module/entry_points.h"
#include "module/module_state.h"
#include "module/vnm_module_api.h"
#include "nodelayer/nm_process_defaults.h"
#include "nodelayer/vnm_node_layer_api.h"
#include "sim/simhost/sim_host.h"
#include "testcontrol/bus_registry.h"

class ModuleFixture : public ::testing::Test {
  protected:
    ModuleFixture() {
        NmDefaults() = NmProcessDefaults{};
        ClearBusRegistry();
        TeskSetService(&host.Service());
        module = dynamic_cast<VNMModuleApi*>(TeskGetModuleApi(0, 0));
    }
    ~ModuleFixture() override {
        for (auto& [node, layer] : layers) {
            node->UnbindNodeLayer(module);
            if (auto* api = dynamic_cast<TeskNLServiceApi*>(layer)) {
                host.NlServices().RemoveEntriesOf(api);
            }
            module->ReleaseObject(layer);
        }
        ClearBusRegistry();
        TeskReleaseModuleApi(module);
        TeskSetService(nullptr);
    }

    // The NM range of network (the bus of the same name).
    void DefineNetwork(const std::string& network, double base = 0x400, double count = 32) {
        host.Attributes().SetNetworkAttribute(network, "NmAsrBaseAddress", base);
        host.Attributes().SetNetworkAttribute(network, "NmAsrMessageCount", count);
    }

    // A node on bus with its node identifier attribute.
    kavrel::sim::SimNode& AddNmNode(const std::string& name, const std::string& bus, double nodeId,
                                    bool withIl = false) {
        kavrel::sim::SimNode& node = host.AddNode(name, bus, {withIl, true});
        host.Attributes().SetNodeAttribute(bus, name, "NmAsrNodeIdentifier", nodeId);
        return node;
    }

    // CreateObject for node, bound to it as the host does, released by the fixture.
    VNMNodeLayerApi* CreateNodeLayer(kavrel::sim::SimNode& node) {
        TeskNodeLayerApi* layer = nullptr;
        EXPECT_EQ(module->CreateObject(&layer, &node, 0, 0), 0);
        node.BindNodeLayer(module, layer);
        layers.emplace_back(&node, layer);
        return dynamic_cast<VNMNodeLayerApi*>(layer);
    }

    // A node layer with a running measurement (module and node init, start).
    VNMNodeLayerApi* StartNode(kavrel::sim::SimNode& node) {
        VNMNodeLayerApi* layer = CreateNodeLayer(node);
        layer->AcquireServices();
        EXPECT_EQ(layer->InitMeasurement(), 0);
        EXPECT_EQ(layer->StartMeasurement(), 0);
        return layer;
    }

    std::vector<std::string> MessageTexts() {
        std::vector<std::string> texts;
        for (const auto& line : host.Messages().Lines()) {
            texts.push_back(line.text);
        }
        return texts;
    }

    kavrel::sim::SimHost host;
    VNMModuleApi* module = nullptr;
    std::vector<std::pair<kavrel::sim::SimNode*, TeskNodeLayerApi*>> layers;
};
