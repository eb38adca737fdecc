#pragma once

#include <cstdint>
#include <memory>

#include "CS_Class.h"
#include "CS_Component.h"
#include "drives/GenericFileIOInterface.h"

// The client half of the client drives: decodes the host's file requests,
// calls its back end and writes each reply (a status byte, then the results
// or a Windows error code).
class FileIOClient : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::FileIOClient";
    static constexpr const wchar_t* kServerClassName = L"Veltrane::TQP::FileIOServer";
    // The module value of the drive component's situations.
    static constexpr uint32_t kModule = 0x80000800u;
    // The largest read or write one request may ask for.
    static constexpr int32_t kMaxTransfer = 16 * 1024 * 1024;
    // The largest text buffer a volume-label or file-system-name request gets.
    static constexpr int32_t kMaxNameBuffer = 32768;

    FileIOClient();
    // With another back end (tests).
    explicit FileIOClient(std::unique_ptr<GenericFileIOInterface> backEnd);
    ~FileIOClient() override;

    void initialize() override;
    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;

    virtual bool isAvailable() { return true; }
    // Requests 36 and 54 to the host with one int; nothing without a channel.
    virtual void signalChangeNotification(int32_t value);
    virtual void signalDeviceNotification(int32_t value);

    GenericFileIOInterface& backEnd() { return *m_pGenericFileIOInterface; }

private:
    // False when the id has no handler (the request stays unanswered).
    bool handle(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel);
    bool handleDriveInformation(const CS_RCPtr<CS_Channel*>& channel);
    void signal(CS_RequestId requestId, int32_t value);
    // Whether request 1 carries its attributes int for this host.
    bool hostSendsAttributes();

    std::unique_ptr<GenericFileIOInterface> m_pGenericFileIOInterface;
};

// The class object of the drive component, version 4.0.4.0.
class FileIOClientInstantiator : public CS_Class {
public:
    FileIOClientInstantiator();
    ~FileIOClientInstantiator() override;

    CS_ComponentNode* newInstance() override;
    bool release(CS_ComponentNode* component) override;
};

// Starts the component server and registers the class; once at start-up.
bool registerFileIOClientClass();
// Unregisters and deletes the class object and stops the component server once.
bool unregisterFileIOClientClass();
