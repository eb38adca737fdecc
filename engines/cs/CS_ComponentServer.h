#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CS_FrameworkLayers.h"
#include "CS_RCPtr.h"
#include "CS_ServerServices.h"
#include "TObjectMap.h"
#include "UTL_String.h"

class CS_Class;
class CS_ClassVersionMap;
class CS_Component;

// The process-wide registry of the component framework: class objects by
// class identifier, bridge components by name, a registry of named objects,
// the component id range and a last-error code per thread. Its counted
// start-up brings the whole framework up and the matching last shutdown takes
// it down again; every caller goes through the one instance.
class CS_ComponentServer : public CS_ServerServices {
public:
    // Last-error codes the server records itself.
    enum : int32_t { kClassNotFound = 1, kDynamicLoadRefused = 8, kBridgeNotFound = 14 };
    static constexpr uint32_t kDefaultMinimumId = 0x10000001u;
    static constexpr uint32_t kDefaultMaximumId = 0x20000000u;
    static constexpr const wchar_t* kDefaultBridgeName = L"Default";
    static constexpr uint32_t kPathCapacity = 1024;

    // The first start-up builds everything (the range is taken when both ids
    // are non-zero, else the default one); later ones only count. A failed
    // start-up undoes what it had started and leaves the count as it was.
    static bool startup(uint32_t minimumId, uint32_t maximumId);
    // True only for the shutdown that took the framework down and found every
    // layer stopping cleanly; false while other start-ups remain and when
    // nothing is running.
    static bool shutdown();
    // Null outside start-up.
    static CS_ComponentServer* getInstance();
    static int32_t getStartupCount();

    // --- classes ----------------------------------------------------------------
    // Stores the class object (not owned), replacing a previous one.
    bool registerClass(const wchar_t* identifier, CS_Class* classObject);
    bool unregisterClass(const wchar_t* identifier, CS_Class*& classObject);
    // False, and the calling thread's last error 1, when not registered.
    bool findClass(const wchar_t* identifier, CS_Class*& classObject) override;
    // findClass, then a dynamic load (which this client never does).
    virtual bool loadClass(const wchar_t* identifier);
    // Always false; a null identifier leaves last error 8.
    virtual bool loadDynamicClass(const wchar_t* identifier, wchar_t* path, uint32_t& pathSize,
                                  uint32_t reserved1, uint32_t reserved2, const wchar_t* platform);
    // Every registered class's version into the map; CS_Exception 11070 to 11073.
    void getClassVersions(CS_ClassVersionMap& versions);

    // --- bridges (not owned) --------------------------------------------------------
    bool addBridge(const wchar_t* name, CS_Component* bridge);
    bool removeBridge(const wchar_t* name);
    // The bridge under the name ("Default" for null); empty, and last error 14,
    // when there is none or it is going away.
    CS_RCPtr<CS_Component*> findBridge(const wchar_t* name);

    // --- named objects (not owned) ------------------------------------------------
    // True when the name is present already (the old entry stays).
    bool addClassFactory(const wchar_t* name, void* object);
    void* findClassFactory(const wchar_t* name);
    void* removeClassFactory(const wchar_t* name);

    // --- per thread -------------------------------------------------------------------
    void setLastError(int32_t code);
    // 0 when the calling thread recorded none since this server started.
    int32_t getLastError();

    // --- CS_ServerServices --------------------------------------------------------------
    void getIdRange(uint32_t& minimum, uint32_t& maximum) override;

    // Read by a relaying bridge router; empty: never relay.
    UTL_String getHostName() const { return m_hostName; }
    int32_t getPort() const { return m_port; }

private:
    struct Registered {
        const wchar_t* identifier;
        CS_Class* classObject;
    };

    CS_ComponentServer(uint32_t minimumId, uint32_t maximumId);
    ~CS_ComponentServer() override;
    CS_ComponentServer(const CS_ComponentServer&) = delete;
    CS_ComponentServer& operator=(const CS_ComponentServer&) = delete;

    bool registerBuiltInClasses();
    void unregisterBuiltInClasses();
    bool startLayers();
    // In the reverse order of their start; true when every stop succeeded.
    bool stopLayers();

    TObjectMap<UTL_String, CS_Class*> m_classes;
    TObjectMap<UTL_String, CS_Component*> m_bridges;
    TObjectMap<UTL_String, void*> m_namedObjects;
    uint32_t m_minimumId;
    uint32_t m_maximumId;
    // Tells this server's last-error codes from those of an earlier one.
    const uint64_t m_generation;
    UTL_String m_hostName;
    int32_t m_port = 0;
    std::vector<Registered> m_builtIns;
    std::vector<CS_FrameworkLayer> m_started;
    // Services installed before this server, put back when it goes.
    CS_ServerServices* m_previousServices = nullptr;
};
