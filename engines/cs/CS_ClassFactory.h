#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "CS_Class.h"
#include "CS_ClassFactoryNode.h"
#include "CS_RCPtr.h"

// The component that makes the components of one class pair: a local class,
// registered with the component server, and the remote class that the peer
// makes for the other half. The two factories of a pair are peers; either side
// may ask its factory for an instance, and the factory has its peer make the
// remote half under the same id. Before the first instance the two exchange
// their versions of the class and check that they suit each other.
class CS_ClassFactory : public CS_ClassFactoryNode {
public:
    // Requests between peer factories.
    enum : CS_RequestId {
        kNewInstanceRequest = 1,
        kEndOnlyRequest2 = 2,
        kEndOnlyRequest3 = 3,
        kVersionRequest = 4,
    };
    static constexpr uint32_t kVersionExchangeTimeoutMs = 60000;

    CS_ClassFactory();
    ~CS_ClassFactory() override;

    using CS_ClassFactoryNode::initialize;
    // Initialises the component part, keeps copies of both identifiers and takes
    // the local class's dispatch mode; false (and the failure recorded) when the
    // local class is unknown.
    bool initialize(const wchar_t* localClassName, const wchar_t* remoteClassName) override;
    // A new component of the pair under id (0: one from the parent's id manager),
    // with its remote half asked for when a remote class is named. Throws.
    CS_RCPtr<CS_Component*> newInstance(int32_t id);
    // Makes the local half only; made stays empty when the class object made
    // nothing. Throws on any other failure.
    void newInstanceImpl(int32_t id, CS_RCPtr<CS_Component*>& made);
    // Factory request 1: the peer factory makes the remote half under id. Throws.
    void newRemoteInstance(int32_t id);
    bool loadClass(bool exchange) override;
    void createPeer() override;
    bool isPeerCreated() override { return m_peerCreated.load(std::memory_order_acquire); }

    // The pair this factory makes (the factory's own names are its component names).
    const wchar_t* getProductLocalClassName() const;
    // Null when no remote class is named.
    const wchar_t* getProductRemoteClassName() const;

    int32_t getDispatchMode(CS_RequestId requestId) override;
    void processRequest(CS_InRequest& request) override;
    using CS_ClassFactoryNode::processRequest;
    bool onSuspend() override;

private:
    // The local class object, looked up once and kept; null when not registered.
    CS_Class* findLocalClass(bool load);
    // Whether the peer may name a new child id: not 0, not from the range this
    // side hands out, not held by another child.
    bool acceptsPeerId(int32_t id);
    void handleNewInstance(CS_InRequest& request);
    void handleVersionExchange(CS_InRequest& request);

    std::atomic<int32_t> m_dispatchMode{2};
    std::atomic<bool> m_peerCreated{false};
    std::atomic<CS_Class*> m_classObject{nullptr};
    std::wstring m_local;
    std::wstring m_remote;
    // Published once the names are in place; a request may reach the factory before.
    std::atomic<bool> m_hasLocal{false};
    bool m_hasRemote = false;
};

// The class object of the class factory, version 4.0.0.0.
class CS_ClassFactoryClass : public CS_Class {
public:
    CS_ClassFactoryClass();
    ~CS_ClassFactoryClass() override;

    // A new CS_ClassFactory; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the factory; false for null.
    bool release(CS_ComponentNode* component) override;
};
