#pragma once

#include <cstdint>

#include "CS_Component.h"

// What a component needs of the class factories it keeps: a factory is a child
// component that makes the components of one (local class, remote class) pair.
// The class factory (CS_ClassFactory) fills it in; a component makes its
// factories through the class object registered as kClassName.
class CS_ClassFactoryNode : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::CS_ClassFactory";

    ~CS_ClassFactoryNode() override;

    using CS_Component::initialize;
    // Names the pair the factory makes (remote may be null); false on failure.
    virtual bool initialize(const wchar_t* localClassName, const wchar_t* remoteClassName) = 0;
    // Makes sure the local class is known and, when exchange is true and a remote
    // class is named, exchanges versions with the peer factory; false on failure.
    virtual bool loadClass(bool exchange) = 0;
    // Asks the parent to make the peer factory (0x1001), then counts as created.
    virtual void createPeer() = 0;
    virtual bool isPeerCreated() = 0;

    // Sends request 0x1001 through the sending component, so that its peer half
    // makes the factory of the pair under id: the id, the receiver's local class
    // (our remote one), the receiver's remote class (our local one) and, towards
    // a peer whose CS_Component revision is above 0, our local class's version.
    static void createClassFactoryPeer(CS_Component* sender, int32_t id, const wchar_t* localClassName,
                                       const wchar_t* remoteClassName);
};
