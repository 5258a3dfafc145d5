// A minimal node-layer module for the driver tests: the four entry points, a module object,
// node layers that log every host call into the message window, and a third-form table of
// two script functions. The lines it writes are what the tests compare.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "host/tesk_module.h"
#include "host/tesk_nl_service.h"
#include "host/tesk_node.h"
#include "host/tesk_service.h"

#if defined(_WIN32)
#define FAKE_EXPORT __declspec(dllexport)
#else
#define FAKE_EXPORT __attribute__((visibility("default")))
#endif

namespace {

TeskService* g_service = nullptr;
TeskModuleApi* g_module = nullptr;

std::string NameOf(TeskNode* node) {
    char name[33] = {};
    if (node == nullptr || node->GetName(name, sizeof name) != 0) {
        return "?";
    }
    return name;
}

void Log(const std::string& line) {
    g_service->WriteString(line.c_str());
}

class FakeService final : public TeskNLService {
  public:
    const char* GetServiceName() override { return "Fake_Service"; }
    const char* GetServiceVersion() override { return "1.0"; }
    const char* GetInterfaceName() override { return "Fake_Interface"; }
    std::int32_t GetInterfaceVersion() override { return 1; }
};

FakeService g_fakeService;

class FakeNodeLayer final : public TeskNodeLayerApi, public TeskNLServiceApi {
  public:
    explicit FakeNodeLayer(TeskNode* node) : node_(node) {}
    ~FakeNodeLayer() { Log("destroy " + NameOf(node_)); }

    std::int32_t GetNode(TeskNode** node) override {
        *node = node_;
        return 0;
    }
    std::int32_t InitMeasurement() override { return Step("init"); }
    std::int32_t StartMeasurement() override { return Step("start"); }
    std::int32_t StopMeasurement() override { return Step("stop"); }
    std::int32_t EndMeasurement() override { return Step("end"); }
    void Destroy(std::uint32_t flags) override {
        if ((flags & 1U) != 0) {
            delete this;
        }
    }
    std::int32_t QueryNodeLayerFlag() override { return 1; }

    std::int32_t RegisterServices() override {
        return Step("register", g_service->RegisterNLService(0, &g_fakeService, node_, this));
    }
    std::int32_t AcquireServices() override {
        TeskNLService* il = nullptr;
        const std::int32_t r =
            g_service->GetNLService("ILControlAndEventService", 1, &il, node_, this);
        il_ = r == 0 ? il : nullptr;
        return Step("acquire", r);
    }
    std::int32_t ReleaseServices() override {
        std::int32_t r = 0;
        if (il_ != nullptr) {
            r = g_service->ReleaseNLService(il_, node_, this);
            il_ = nullptr;
        }
        return Step("release", r);
    }
    std::int32_t UnregisterServices() override {
        return Step("unregister", g_service->UnregisterNLService(&g_fakeService, node_, this));
    }
    std::int32_t IgnoredCallA(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t IgnoredCallB(std::int32_t, std::int32_t) override { return 0; }
    std::int32_t IgnoredCallC(std::int32_t) override { return 0; }

  private:
    std::int32_t Step(const char* what, std::int32_t result = 0) {
        Log(std::string(what) + " " + NameOf(node_) + " " + std::to_string(result));
        return result;
    }

    TeskNode* node_;
    TeskNLService* il_ = nullptr;
};

class FakeModule final : public TeskModuleApi {
  public:
    std::int32_t Init() override { return 0; }
    std::int32_t GetVersionText(char* buffer, std::int32_t size) override {
        std::snprintf(buffer, static_cast<std::size_t>(size), "Fake module 1.0");
        return 0;
    }
    std::int32_t GetModuleFileAndVersion(char*, std::uint32_t, char*, std::int32_t) override {
        return 0;
    }
    std::int32_t GetNodeInfo(const char* nodeName, char* shortText, std::int32_t shortSize,
                             char* longText, std::int32_t longSize) override {
        std::snprintf(shortText, static_cast<std::size_t>(shortSize), "fake(%s)", nodeName);
        std::snprintf(longText, static_cast<std::size_t>(longSize), "Fake node %s", nodeName);
        return 0;
    }
    std::int32_t CreateObject(TeskNodeLayerApi** object, TeskNode* node, std::int32_t,
                              std::int32_t) override {
        auto* layer = new FakeNodeLayer(node);
        *object = layer;
        std::int32_t major = 0, minor = 0, third = 0;
        g_service->GetVersion(&major, &minor, &third);
        if (major == 1 && minor >= 14) {
            g_service->RegisterNLServiceApi(layer, node);
        }
        Log("create " + NameOf(node));
        return 0;
    }
    std::int32_t ReleaseObject(TeskNodeLayerApi* object) override {
        object->Destroy(1);
        return 0;
    }
    std::int32_t InitMeasurement() override {
        Log("module init");
        return 0;
    }
    std::int32_t EndMeasurement() override {
        Log("module end");
        return 0;
    }
};

// Script function 1: bias plus the sum of count bytes; -1000 when the host gives no node
// layer of this module for the calling script.
std::int32_t KAVREL_CDECL FakeSum(const std::uint8_t* data, std::uint32_t count,
                                  std::int32_t bias) {
    TeskNodeLayerApi* layer = nullptr;
    g_service->GetCurrentNodeLayer(&layer, g_module);
    if (layer == nullptr) {
        return -1000;
    }
    std::int32_t sum = bias;
    for (std::uint32_t i = 0; i < count; ++i) {
        sum += data[i];
    }
    return sum;
}

// Script function 2: the calling node's name into buffer.
void KAVREL_CDECL FakeNodeName(char* buffer, std::uint32_t size) {
    TeskNode* node = nullptr;
    g_service->GetCurrentNode(&node);
    if (buffer != nullptr && size > 0) {
        const std::string name = node != nullptr ? NameOf(node) : "";
        std::snprintf(buffer, size, "%s", name.c_str());
    }
}

// The third-form table, written field by field: packed, little-endian, address fields of
// pointer width.
constexpr std::size_t kAddress = sizeof(void*);
constexpr std::size_t kRecord = 75 + 13 * kAddress;
unsigned char g_table[4 * kRecord];

const char kGroup[] = "Fake";
const char kSumDescription[] = "Sum of bytes plus bias";
const char kNameDescription[] = "Name of the calling node";
const char* const kSumParams[] = {"data", "count", "bias"};
const char* const kNameParams[] = {"buffer", "size"};

void PutAddress(unsigned char* at, std::uintptr_t value) {
    for (std::size_t i = 0; i < kAddress; ++i) {
        at[i] = static_cast<unsigned char>(value >> (8 * i));
    }
}

void PutRecord(std::size_t index, const char* name, std::uintptr_t function, const char* group,
               const char* description, char returnType, std::uint32_t count, const char* types,
               const unsigned char* depths, const char* const* names) {
    unsigned char* r = g_table + index * kRecord;
    std::memcpy(r, name, std::strlen(name));
    PutAddress(r + 50, function);
    PutAddress(r + 50 + kAddress, reinterpret_cast<std::uintptr_t>(group));
    PutAddress(r + 50 + 2 * kAddress, reinterpret_cast<std::uintptr_t>(description));
    unsigned char* p = r + 50 + 3 * kAddress;
    p[0] = static_cast<unsigned char>(returnType);
    for (int i = 0; i < 4; ++i) {
        p[1 + i] = static_cast<unsigned char>(count >> (8 * i));
    }
    std::memcpy(p + 5, types, std::strlen(types));
    for (std::uint32_t i = 0; depths != nullptr && i < count; ++i) {
        p[15 + i] = depths[i];
    }
    for (std::uint32_t i = 0; names != nullptr && i < count; ++i) {
        PutAddress(p + 25 + i * kAddress, reinterpret_cast<std::uintptr_t>(names[i]));
    }
}

const unsigned char* BuildTable() {
    if (g_table[0] == 0) {
        static const unsigned char sumDepths[] = {1, 0, 0};
        static const unsigned char nameDepths[] = {1, 0};
        PutRecord(0, "MDLL_VERSION", 2, nullptr, nullptr, 0x01, 0xABCD, "MDLL_EXP", nullptr,
                  nullptr);
        PutRecord(1, "Fake_Sum", reinterpret_cast<std::uintptr_t>(&FakeSum), kGroup,
                  kSumDescription, 'L', 3, "BDL", sumDepths, kSumParams);
        PutRecord(2, "Fake_NodeName", reinterpret_cast<std::uintptr_t>(&FakeNodeName), kGroup,
                  kNameDescription, 'V', 2, "CD", nameDepths, kNameParams);
        // Record 3 stays all zero: the terminator.
    }
    return g_table;
}

}  // namespace

extern "C" {

FAKE_EXPORT void KAVREL_STDCALL TeskSetService(TeskService* service) {
    g_service = service;
}

FAKE_EXPORT void KAVREL_STDCALL TeskRequiredVersion(std::int32_t* major, std::int32_t* minor) {
    *major = 1;
    *minor = 11;
}

FAKE_EXPORT TeskModuleApi* KAVREL_STDCALL TeskGetModuleApi(std::int32_t, std::int32_t) {
    g_module = new FakeModule();
    return g_module;
}

FAKE_EXPORT void KAVREL_STDCALL TeskReleaseModuleApi(TeskModuleApi* module) {
    delete static_cast<FakeModule*>(module);
    g_module = nullptr;
    Log("module released");
}

FAKE_EXPORT const void* KAVREL_CDECL mirlDllGetTable3() {
    return BuildTable();
}
}
