/*
 * Brings up the client's component services in a fixed order and keeps the session class objects
 * it registers. A stage that fails ends the start with false and a message naming it, except the
 * client log, which is optional. The same code walks the class table to register or unregister the
 * other client classes.
 */
#include "ClientStartup.h"

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "CS_ComponentServer.h"
#include "CS_ProgramMonitor.h"
#include "ClientLogManager.h"
#include "ClientSessionMap.h"
#include "SessionInstantiator.h"
#include "Session_c.h"

namespace {

// A local static is built on first use, so the mutex is ready whenever it is first asked for.
std::mutex& classMutex() {
    static std::mutex m;
    return m;
}

// The class objects of earlier starts stay alive: components made through them
// hand themselves back to them when their last reference goes.
std::vector<std::unique_ptr<SessionInstantiator>>& sessionClasses() {
    // The vector is never deleted, so the class objects also outlive static destruction at exit,
    // when late components may still be released.
    static auto* classes = new std::vector<std::unique_ptr<SessionInstantiator>>();
    return *classes;
}

// Returns false so that a caller can report and leave in one statement. Standard error comes first
// because the log may not exist yet.
bool failed(const char* step) {
    std::fprintf(stderr, "Client start-up failed: %s.\n", step);
    if (std::shared_ptr<ClientLogManager> log = ClientLogManager::getInstance()) {
        char line[160];
        std::snprintf(line, sizeof line, "Client start-up failed: %s.\n", step);
        log->log(line);
    }
    return false;
}

}  // namespace

bool ClientStartup::startClientComponents(int, const char* const*) { return startClientComponents(); }

bool ClientStartup::startClientComponents() {
    // Updated before a stage begins, so the handlers below can name the one that threw.
    const char* step = "the program monitor";
    try {
        if (!CS_ProgramMonitor::init(0xffff, 0xffffffffu)) return failed(step);
        step = "the component server";
        if (!CS_ComponentServer::startup(0, 0)) return failed(step);
        // A log that cannot start is shut down again and the start goes on without it.
        if (!ClientLogManager::initialize()) ClientLogManager::terminate();
        step = "the session class";
        std::unique_ptr<SessionInstantiator> classObject(new SessionInstantiator());
        CS_ComponentServer* server = CS_ComponentServer::getInstance();
        // The server receives a bare pointer, so the object must outlive its registration. If
        // registering fails, classObject still owns it and frees it on return.
        if (server == nullptr || !server->registerClass(Session_c::kClassName, classObject.get()))
            return failed(step);
        {
            std::lock_guard<std::mutex> lock(classMutex());
            // From here the list owns the object, and getSessionClass answers it even if the
            // session map then fails.
            sessionClasses().push_back(std::move(classObject));
        }
        step = "the client session map";
        if (!ClientSessionMap::create()) return failed(step);
        return true;
    } catch (const std::exception&) {
        return failed(step);
    } catch (...) {
        return failed(step);
    }
}

SessionInstantiator* ClientStartup::getSessionClass() {
    std::lock_guard<std::mutex> lock(classMutex());
    return sessionClasses().empty() ? nullptr : sessionClasses().back().get();
}

void ClientStartup::registerClientClasses() {
    const ClientClassRegistrar* entries = ClientClassTable::entries();
    // Entries without a function are skipped. Unregistering walks the table in this same order,
    // not in reverse.
    for (int i = 0; i < ClientClassTable::count(); ++i) {
        if (entries[i].registerClass != nullptr) entries[i].registerClass();
    }
}

void ClientStartup::unregisterClientClasses() {
    const ClientClassRegistrar* entries = ClientClassTable::entries();
    for (int i = 0; i < ClientClassTable::count(); ++i) {
        if (entries[i].unregisterClass != nullptr) entries[i].unregisterClass();
    }
}
