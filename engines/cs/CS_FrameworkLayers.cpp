/*
 * Keeps two lists ordered by rank: framework layers with their start and stop functions, and
 * built-in classes with the functions that make them. Both are filled from constant tables plus
 * one entry each from the bridge, and are changed afterwards through the add and remove calls
 * under one mutex. The getters hand out copies, so a caller can walk a list and call its functions
 * without holding the lock. No layer is started or stopped here.
 */
#include "CS_FrameworkLayers.h"

#include <algorithm>
#include <mutex>
#include <new>

#include "BrowserComponentClientClass.h"
#include "CS_Channel.h"
#include "CS_Bridge.h"
#include "CS_BridgeRouter.h"
#include "CS_ClassFactory.h"
#include "CS_Component.h"
#include "CS_ComponentClass.h"
#include "CS_Connection.h"
#include "CS_ProgramMonitor_c.h"
#include "CS_SessionComponent.h"
#include "Logger.h"
#include "Pinger_c.h"
#include "SSLLib.h"

namespace {

// The wrappers from here on give the table plain function pointers and turn an exception into
// false, so that a failing layer shows up as a result.
bool startChannels() {
    try {
        return CS_Channel::startup();
    } catch (...) {
        return false;
    }
}

// No result is taken from the shutdown call, so true means only that nothing was thrown.
bool stopChannels() {
    try {
        CS_Channel::shutdown();
        return true;
    } catch (...) {
        return false;
    }
}

bool startConnections() {
    try {
        return CS_Connection::startup();
    } catch (...) {
        return false;
    }
}

bool stopConnections() {
    try {
        return CS_Connection::shutdown();
    } catch (...) {
        return false;
    }
}

bool startDefaultLogger() {
    try {
        return veltrane::createDefaultLogger();
    } catch (...) {
        return false;
    }
}

bool stopDefaultLogger() {
    try {
        veltrane::clearDefaultLoggers();
        return true;
    } catch (...) {
        return false;
    }
}

// In rank order; the bridge's static data with its cleanup thread is added last
// (the registry takes it from the bridge).
const CS_FrameworkLayer kLayers[] = {
    {CS_FrameworkLayers::kChannelLayer, "channel layer", &startChannels, &stopChannels},
    {CS_FrameworkLayers::kConnectionLayer, "connection layer", &startConnections, &stopConnections},
    {CS_FrameworkLayers::kTlsLibrary, "TLS library", &veltrane::SSLLib::startLayer, &veltrane::SSLLib::stopLayer},
    {CS_FrameworkLayers::kDefaultLogger, "default logger", &startDefaultLogger, &stopDefaultLogger},
};

// Each instantiation is an ordinary function that fits the class table. It answers null when
// memory runs out, but an exception from the constructor still passes through.
template <class C>
CS_Class* make() {
    return new (std::nothrow) C();
}

// In rank order; the bridge's class is added from the bridge.
const CS_BuiltInClass kClasses[] = {
    {CS_FrameworkLayers::kComponentClass, CS_Component::kClassName, &make<CS_ComponentClass>},
    {CS_FrameworkLayers::kConnectionClass, CS_Connection::kClassName, &make<CS_ConnectionClass>},
    {CS_FrameworkLayers::kClassFactoryClass, CS_ClassFactory::kClassName, &make<CS_ClassFactoryClass>},
    {CS_FrameworkLayers::kSessionComponentClass, CS_SessionComponent::kClassName,
     &make<CS_SessionComponentClass>},
    {CS_FrameworkLayers::kBridgeRouterClass, CS_BridgeRouter::kClassName, &make<CS_BridgeRouterClass>},
    {CS_FrameworkLayers::kPingerClass, Pinger_c::kClassName, &make<Pinger_cClass>},
    {CS_FrameworkLayers::kBrowserComponentClass, BrowserComponentClient::kClassName,
     &make<BrowserComponentClientClass>},
    {CS_FrameworkLayers::kProgramMonitorClass, CS_ProgramMonitor_c::kClassName,
     &make<CS_ProgramMonitor_cClass>},
};

// The member initialisers copy the constant tables before the constructor body runs, so the
// bridge's entries join filled lists and the sort then moves them to their rank.
struct Registry {
    Registry() {
        layers.push_back(CS_Bridge::getFrameworkLayer());
        classes.push_back(CS_Bridge::getBuiltInClass());
        sortByRank(layers);
        sortByRank(classes);
    }
    template <class T>
    static void sortByRank(std::vector<T>& list) {
        // Sorting does not reject equal ranks as insertByRank() does, so the initial entries need
        // distinct ones.
        std::sort(list.begin(), list.end(), [](const T& a, const T& b) { return a.rank < b.rank; });
    }
    std::mutex mutex;
    std::vector<CS_FrameworkLayer> layers{std::begin(kLayers), std::end(kLayers)};
    std::vector<CS_BuiltInClass> classes{std::begin(kClasses), std::end(kClasses)};
};

// Inserts by rank; false when the rank is taken.
template <class T>
bool insertByRank(std::vector<T>& list, const T& entry) {
    // The search relies on the list being sorted. With ranks 10, 20 and 30, adding 25 stops at 30
    // and inserts before it, while adding 20 stops at 20 and is refused.
    auto at = std::lower_bound(list.begin(), list.end(), entry.rank,
                               [](const T& e, int rank) { return e.rank < rank; });
    if (at != list.end() && at->rank == entry.rank) return false;
    list.insert(at, entry);
    return true;
}

template <class T>
bool removeByRank(std::vector<T>& list, int rank) {
    auto at = std::find_if(list.begin(), list.end(), [rank](const T& e) { return e.rank == rank; });
    if (at == list.end()) return false;
    list.erase(at);
    return true;
}

Registry& registry() {
    // Built on first use and not deleted, so calls late in process exit still find it. The
    // bridge's getters run during that first call and must not call back into the registry.
    static Registry* r = new Registry;
    return *r;
}

}  // namespace

std::vector<CS_FrameworkLayer> CS_FrameworkLayers::getLayers() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.layers;
}

bool CS_FrameworkLayers::addLayer(const CS_FrameworkLayer& layer) {
    // Refused here, so that whoever walks the layers can call both functions without a null check.
    if (layer.start == nullptr || layer.stop == nullptr) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return insertByRank(r.layers, layer);
}

// Only takes the entry out: the layer is not stopped, and copies handed out earlier still contain
// it.
bool CS_FrameworkLayers::removeLayer(int rank) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return removeByRank(r.layers, rank);
}

std::vector<CS_BuiltInClass> CS_FrameworkLayers::getBuiltInClasses() {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return r.classes;
}

bool CS_FrameworkLayers::addBuiltInClass(const CS_BuiltInClass& builtIn) {
    if (builtIn.identifier == nullptr || builtIn.make == nullptr) return false;
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return insertByRank(r.classes, builtIn);
}

bool CS_FrameworkLayers::removeBuiltInClass(int rank) {
    Registry& r = registry();
    std::lock_guard<std::mutex> guard(r.mutex);
    return removeByRank(r.classes, rank);
}
