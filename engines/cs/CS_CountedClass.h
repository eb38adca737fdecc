#pragma once

#include <cstddef>
#include <mutex>

#include "CS_Class.h"

// A class object that counts the components it made, so that it can be given
// up while a connection's reader still holds one: it deletes itself once given
// up and its last component is released.
class CS_CountedClass : public CS_Class {
public:
    explicit CS_CountedClass(const CS_Version& version);

    // Null when the component cannot be made.
    CS_ComponentNode* newInstance() final;
    // Deletes the component; false for null.
    bool release(CS_ComponentNode* component) final;
    // Deletes the class object now, or once its last component is released.
    void giveUp();

    // Starts the component server and registers classObject under identifier;
    // false when either fails, with classObject deleted and the start undone.
    static bool registerWithServer(const wchar_t* identifier, CS_CountedClass* classObject);
    // Unregisters identifier, gives classObject up and undoes the server's start.
    static void unregisterFromServer(const wchar_t* identifier, CS_CountedClass* classObject);
    ~CS_CountedClass() override;

protected:
    // Makes one component; may throw.
    virtual CS_ComponentNode* makeInstance() = 0;

private:
    std::mutex m_mutex;
    size_t m_instances = 0;
    bool m_givenUp = false;
};
