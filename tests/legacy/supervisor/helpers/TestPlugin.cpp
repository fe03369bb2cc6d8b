// A plug-in library for the supervisor's DLL items: it exports the five functions a DLL item
// uses and counts the calls. Built a second time with PLUGIN_WITHOUT_ITEMS, where it has no item table. Loaded by the supervisor tests, whose program exports the
// supervisor's symbols to it.
#include <atomic>
#include <cstring>

#include "legacy/supervisor/CLibContainer.h"
#include "legacy/supervisor/CSupervisor.h"
#include "legacy/supervisor/CSupvFactory.h"

namespace {

// A library only this plug-in's factory makes.
class CPluginLib : public VREX::CLibContainer {
public:
    unsigned Init() override { return 0; }
    unsigned Unload() override { return 0; }  // goes before the plug-in is closed
};

class PluginFactory : public VREX::CSupvFactory {
public:
    VREX::CLibContainer* Create(const char* className) override {
        if (className != nullptr && std::strcmp(className, "CPluginLib") == 0)
            return new CPluginLib;
        return VREX::CSupvFactory::Create(className);
    }
};

PluginFactory gFactory;
VREX::SupvItem gItems[] = {
    {"LIB", "CPluginLib", "INIT", "pluginlib", 0, 0, 0, 0},
    {nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0},
};
std::atomic<int> gInits{0};
std::atomic<int> gStarts{0};

}  // namespace

extern "C" {

unsigned InitDLL() {
    gInits.fetch_add(1);
    return 0;
}

unsigned StartDLL() {
    gStarts.fetch_add(1);
    return 0;
}

VREX::CSupvFactory* GetDLLFactory() {
    return &gFactory;
}

VREX::SupvItem* GetDLLItems() {
#ifdef PLUGIN_WITHOUT_ITEMS
    return nullptr;
#else
    return gItems;
#endif
}

const char* GetDLLConfPath() {
    return "$SYSTEMPATH/pluginconf";
}

// For the tests: how often InitDLL (0) or StartDLL (1) ran.
int PluginCalls(int which) {
    return which == 0 ? gInits.load() : gStarts.load();
}

}  // extern "C"
