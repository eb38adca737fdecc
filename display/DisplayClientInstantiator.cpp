/*
 * Creates and deletes display components for the component server and puts the class object that
 * does so in the server's table. Registration starts the server, looks the class up by name and
 * adds a new class object only if none is found. Unregistration takes that object out, deletes it
 * and then shuts the server down.
 */
#include "DisplayClientInstantiator.h"

#include <new>

#include "CS_ComponentServer.h"
#include "CS_Version.h"
#include "DisplayClient.h"
#include "DisplayStateRegistry.h"

DisplayClientInstantiator::DisplayClientInstantiator() : CS_Class(CS_Version(4, 0, 11, 0)) {}

DisplayClientInstantiator::~DisplayClientInstantiator() = default;

CS_ComponentNode* DisplayClientInstantiator::newInstance() {
    // A constructor that throws becomes a null result here, so no exception reaches the caller.
    try {
        return new DisplayClient();
    } catch (...) {
        return nullptr;
    }
}

bool DisplayClientInstantiator::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

bool registerDisplayClientClass() {
    DisplayStateRegistry::getInstance();
    if (!CS_ComponentServer::startup(CS_ComponentServer::kDefaultMinimumId,
                                     CS_ComponentServer::kDefaultMaximumId))
        return false;
    CS_ComponentServer* server = CS_ComponentServer::getInstance();
    if (server == nullptr) return false;
    CS_Class* existing = nullptr;
    if (server->findClass(DisplayClient::kClassName, existing) && existing != nullptr) return true;
    DisplayClientInstantiator* made = new (std::nothrow) DisplayClientInstantiator();
    if (made == nullptr) return false;
    // A refused class object still belongs to this function, hence the delete.
    if (!server->registerClass(DisplayClient::kClassName, made)) {
        delete made;
        return false;
    }
    return true;
}

void unregisterDisplayClientClass() {
    if (CS_ComponentServer* server = CS_ComponentServer::getInstance()) {
        CS_Class* removed = nullptr;
        if (server->unregisterClass(DisplayClient::kClassName, removed)) delete removed;
    }
    CS_ComponentServer::shutdown();
}
