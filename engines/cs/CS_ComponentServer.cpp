/*
 * Runs the counted start-up and shutdown of the framework and keeps its name-keyed registries. The
 * first start-up brings up the monitor layer, builds the server, registers the built-in classes,
 * publishes the server as instance and services object, and then starts the layers; the last
 * shutdown stops the layers, withdraws the server, and deletes the built-ins and the server. One
 * process-wide lock serialises both paths and guards the count, while the instance pointer is
 * atomic and read without that lock. Last-error codes live in thread-local storage, stamped with
 * the number of the server that recorded them.
 */
#include "CS_ComponentServer.h"

#include <atomic>
#include <new>

#include "CS_Class.h"
#include "CS_ClassVersionMap.h"
#include "CS_Component.h"
#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "Mutex.h"
#include "Synchronized.h"

namespace {

std::atomic<CS_ComponentServer*> g_instance{nullptr};
// Guarded by the start-up lock.
int32_t g_startupCount = 0;
std::atomic<uint64_t> g_generations{0};

// Made by the first start-up and never deleted, so that a late caller still finds it.
CriticalSection* startupLock() {
    // When the allocation fails the pointer stays null for the life of the process, which is why
    // each caller tests it before locking.
    static CriticalSection* lock = new (std::nothrow) CriticalSection;
    return lock;
}

// Generation 0 belongs to no server, since numbering starts at 1, so a thread that has recorded
// nothing reads as having no error.
struct ThreadLastError {
    uint64_t generation = 0;
    int32_t code = 0;
};
thread_local ThreadLastError t_lastError;

// Adding, removing and finding all map the name here, so null reaches the same entry in each. An
// empty string is not null and stays a key of its own.
const wchar_t* bridgeName(const wchar_t* name) {
    return name != nullptr ? name : CS_ComponentServer::kDefaultBridgeName;
}

}  // namespace

// --- start-up and shutdown ------------------------------------------------------------

bool CS_ComponentServer::startup(uint32_t minimumId, uint32_t maximumId) {
    CriticalSection* lock = startupLock();
    if (lock == nullptr) return false;
    Synchronized guard(*lock);
    if (g_instance.load(std::memory_order_acquire) != nullptr) {
        ++g_startupCount;
        return true;
    }
    // A monitor layer that someone else set up is theirs to take down.
    const bool monitorWasUp = static_cast<bool>(CS_ProgramMonitor::getPool());
    if (!CS_ProgramMonitor::init(0xFFFFu, 0xFFFFFFFFu)) return false;

    CS_ComponentServer* server = nullptr;
    try {
        // One zero discards both values: startup(5, 0) runs with 0x10000001 to 0x20000000, never
        // with a mix of given and default bounds.
        if (minimumId == 0 || maximumId == 0) {
            minimumId = kDefaultMinimumId;
            maximumId = kDefaultMaximumId;
        }
        server = new CS_ComponentServer(minimumId, maximumId);
    } catch (...) {
        server = nullptr;
    }
    // The built-in classes are registered before the server is published, so nobody who gets the
    // instance finds the registry without them.
    bool ok = server != nullptr && server->registerBuiltInClasses();
    if (ok) {
        // The layers' own id managers and class lookups go through the server.
        g_instance.store(server, std::memory_order_release);
        server->m_previousServices = CS_ServerServices::get();
        CS_ServerServices::install(server);
        ok = server->startLayers();
    }
    if (ok) {
        ++g_startupCount;
        return true;
    }
    // The undo works from any point of failure: stopLayers touches only layers recorded as
    // started, and the services are put back only if this server was installed.
    if (server != nullptr) {
        server->stopLayers();
        if (CS_ServerServices::get() == server) CS_ServerServices::install(server->m_previousServices);
        g_instance.store(nullptr, std::memory_order_release);
        server->unregisterBuiltInClasses();
        delete server;
    }
    if (!monitorWasUp) CS_ProgramMonitor::shutdown();
    return false;
}

bool CS_ComponentServer::shutdown() {
    CriticalSection* lock = startupLock();
    if (lock == nullptr) return false;
    Synchronized guard(*lock);
    CS_ComponentServer* server = g_instance.load(std::memory_order_acquire);
    // An extra shutdown finds nothing to count down.
    if (server == nullptr || g_startupCount <= 0) return false;
    // After two start-ups, the first shutdown takes the count from 2 to 1 and answers false; the
    // second reaches 0 and goes on to the teardown.
    if (--g_startupCount > 0) return false;
    // The layers' threads stop before the registry they use goes.
    bool ok = server->stopLayers();
    // Services that someone installed on top of this server are left in place.
    if (CS_ServerServices::get() == server) CS_ServerServices::install(server->m_previousServices);
    g_instance.store(nullptr, std::memory_order_release);
    server->unregisterBuiltInClasses();
    delete server;
    return ok;
}

// The server is published before its layers start, so a caller on another thread can get it during
// start-up. The pointer is borrowed and ends with the last shutdown.
CS_ComponentServer* CS_ComponentServer::getInstance() { return g_instance.load(std::memory_order_acquire); }

int32_t CS_ComponentServer::getStartupCount() {
    CriticalSection* lock = startupLock();
    if (lock == nullptr) return 0;
    Synchronized guard(*lock);
    return g_startupCount;
}

CS_ComponentServer::CS_ComponentServer(uint32_t minimumId, uint32_t maximumId)
    : m_classes(11),
      m_bridges(11),
      m_namedObjects(11),
      m_minimumId(minimumId),
      m_maximumId(maximumId),
      m_generation(++g_generations) {}

CS_ComponentServer::~CS_ComponentServer() {
    m_minimumId = 0;
    m_maximumId = 0;
}

bool CS_ComponentServer::registerBuiltInClasses() {
    for (const CS_BuiltInClass& builtIn : CS_FrameworkLayers::getBuiltInClasses()) {
        CS_Class* classObject = builtIn.make != nullptr ? builtIn.make() : nullptr;
        if (classObject == nullptr) return false;
        try {
            // The object is recorded before it is registered, so a refused registration still
            // leaves it where unregisterBuiltInClasses deletes it. Only when the recording itself
            // fails must it be deleted here.
            m_builtIns.push_back(Registered{builtIn.identifier, classObject});
        } catch (...) {
            delete classObject;
            return false;
        }
        if (!registerClass(builtIn.identifier, classObject)) return false;
    }
    return true;
}

void CS_ComponentServer::unregisterBuiltInClasses() {
    for (auto it = m_builtIns.rbegin(); it != m_builtIns.rend(); ++it) {
        CS_Class* registered = nullptr;
        // Whoever replaced a built-in class owns its replacement.
        {
            // The lock spans the comparison and the removal; otherwise a replacement registered
            // between the two would be removed in place of the built-in.
            Synchronized guard(m_classes.getLock());
            if (m_classes.find(UTL_String(it->identifier), registered) && registered == it->classObject) {
                m_classes.remove(UTL_String(it->identifier));
            }
        }
        // The built-in object is deleted even when its identifier now names a replacement, because
        // m_builtIns is its owner.
        delete it->classObject;
    }
    m_builtIns.clear();
}

bool CS_ComponentServer::startLayers() {
    for (const CS_FrameworkLayer& layer : CS_FrameworkLayers::getLayers()) {
        bool started = false;
        try {
            started = layer.start();
        } catch (...) {
            started = false;
        }
        if (!started) return false;
        try {
            m_started.push_back(layer);
        } catch (...) {
            // This layer runs but is not in m_started, so the later stopLayers would miss it.
            layer.stop();
            return false;
        }
    }
    return true;
}

bool CS_ComponentServer::stopLayers() {
    bool ok = true;
    while (!m_started.empty()) {
        CS_FrameworkLayer layer = m_started.back();
        // The entry leaves the list before the stop runs, so no layer is stopped twice, and a
        // failing or throwing one does not keep the earlier ones from being stopped.
        m_started.pop_back();
        bool stopped = false;
        try {
            stopped = layer.stop();
        } catch (...) {
            stopped = false;
        }
        if (!stopped) ok = false;
    }
    return ok;
}

// --- classes ----------------------------------------------------------------------------

bool CS_ComponentServer::registerClass(const wchar_t* identifier, CS_Class* classObject) {
    if (identifier == nullptr) return false;
    return m_classes.insert(UTL_String(identifier), classObject);
}

// The removed pointer goes back to the caller through classObject; nothing is deleted here.
bool CS_ComponentServer::unregisterClass(const wchar_t* identifier, CS_Class*& classObject) {
    if (identifier == nullptr) return false;
    return m_classes.remove(UTL_String(identifier), classObject);
}

// A null identifier counts as not registered. Success leaves the last error untouched, so the code
// means something only after a false result.
bool CS_ComponentServer::findClass(const wchar_t* identifier, CS_Class*& classObject) {
    if (identifier != nullptr && m_classes.find(UTL_String(identifier), classObject)) return true;
    setLastError(kClassNotFound);
    return false;
}

// An unknown name ends with last error 1 from findClass. For null, loadDynamicClass then
// overwrites that 1 with 8. The second lookup is reached only when an override of loadDynamicClass
// answers true.
bool CS_ComponentServer::loadClass(const wchar_t* identifier) {
    CS_Class* classObject = nullptr;
    if (findClass(identifier, classObject)) return true;
    wchar_t path[kPathCapacity] = {0};
    uint32_t size = kPathCapacity;
    if (!loadDynamicClass(identifier, path, size, 0, 0, L"Win32")) return false;
    return findClass(identifier, classObject);
}

bool CS_ComponentServer::loadDynamicClass(const wchar_t* identifier, wchar_t*, uint32_t&, uint32_t, uint32_t,
                                          const wchar_t*) {
    if (identifier == nullptr) setLastError(kDynamicLoadRefused);
    return false;
}

void CS_ComponentServer::getClassVersions(CS_ClassVersionMap& versions) {
    int error = 0;
    {
        TObjectMap<UTL_String, CS_Class*>::Iteration walk(m_classes, true);
        const size_t count = m_classes.size();
        size_t visited = 0;
        // The walk is checked against the size taken beforehand: with a count of 3, a fourth entry
        // gives the COUNT error, and ending after two gives SHORT. The first error stops the walk,
        // and versions already stored stay in the caller's map.
        for (; walk.hasMore() && error == 0; walk.next()) {
            if (visited >= count) {
                error = CS_ERR_CLASS_LIST_COUNT;
            } else if (walk.value() == nullptr) {
                error = CS_ERR_CLASS_LIST_NO_CLASS;
            } else if (!versions.set(walk.key().getWideChars(), walk.value()->getVersion())) {
                error = CS_ERR_CLASS_LIST_NOT_STORED;
            } else {
                ++visited;
            }
        }
        if (error == 0 && visited < count) error = CS_ERR_CLASS_LIST_SHORT;
    }
    // Thrown outside the walk: the exception records on the monitor.
    if (error != 0) throw CS_Exception(error, CS_ProgramMonitor::getProcessMonitor());
}

// --- bridges ----------------------------------------------------------------------------

bool CS_ComponentServer::addBridge(const wchar_t* name, CS_Component* bridge) {
    UTL_String key(bridgeName(name));
    // The lookup and the insertion share one lock, so of two threads adding the same name only one
    // succeeds. Unlike registerClass, a taken name is refused rather than replaced.
    Synchronized guard(m_bridges.getLock());
    if (m_bridges.find(key)) return false;
    return m_bridges.insert(key, bridge);
}

bool CS_ComponentServer::removeBridge(const wchar_t* name) {
    return m_bridges.remove(UTL_String(bridgeName(name)));
}

CS_RCPtr<CS_Component*> CS_ComponentServer::findBridge(const wchar_t* name) {
    CS_RCPtr<CS_Component*> bridge;
    {
        // The reference is taken under the registry's lock, which a bridge's
        // destructor needs to leave the registry.
        Synchronized guard(m_bridges.getLock());
        CS_Component* found = nullptr;
        if (m_bridges.find(UTL_String(bridgeName(name)), found)) bridge = found;
    }
    // The test is on the reference, not on the lookup, so an entry that yields an empty reference
    // is reported as not found too.
    if (!bridge) setLastError(kBridgeNotFound);
    return bridge;
}

// --- named objects ----------------------------------------------------------------------

bool CS_ComponentServer::addClassFactory(const wchar_t* name, void* object) {
    if (name == nullptr) return false;
    UTL_String key(name);
    Synchronized guard(m_namedObjects.getLock());
    // True does not tell whether the given object was stored; findClassFactory shows which object
    // holds the name.
    if (m_namedObjects.find(key)) return true;
    return m_namedObjects.insert(key, object);
}

// An object stored as null cannot be told from a name that is absent.
void* CS_ComponentServer::findClassFactory(const wchar_t* name) {
    void* object = nullptr;
    if (name == nullptr || !m_namedObjects.find(UTL_String(name), object)) return nullptr;
    return object;
}

void* CS_ComponentServer::removeClassFactory(const wchar_t* name) {
    void* object = nullptr;
    if (name == nullptr || !m_namedObjects.remove(UTL_String(name), object)) return nullptr;
    return object;
}

// --- per thread ---------------------------------------------------------------------------

void CS_ComponentServer::setLastError(int32_t code) {
    t_lastError.generation = m_generation;
    t_lastError.code = code;
}

int32_t CS_ComponentServer::getLastError() {
    // A code 14 recorded under server 1 reads as 0 once server 2 runs, so no thread's storage has
    // to be cleared at shutdown.
    return t_lastError.generation == m_generation ? t_lastError.code : 0;
}

// No lock is needed, as the bounds stay fixed from construction until the destructor.
void CS_ComponentServer::getIdRange(uint32_t& minimum, uint32_t& maximum) {
    minimum = m_minimumId;
    maximum = m_maximumId;
}
