#pragma once

#include <cstdint>
#include <memory>

#include "CS_RCPtr.h"
#include "CS_RequestId.h"
#include "Mutex.h"
#include "RCObject.h"
#include "TObjectMap.h"

class CS_Channel;
class CS_ComponentNode;
class CS_IdManager;
class CS_InRequest;
class CS_OutRequest;
class Signal;

namespace veltrane {

// A numbered request that is answered not by a reply but by a separate answer
// request carrying the same number. It registers with the manager of the
// component it is addressed to, writes its number as its first argument, is
// sent by end, and wait blocks until the answer came or the request was
// cancelled. Hold it in a CS_RCPtr: the manager holds another reference only
// while the request is pending.
class SyncRequest : public RCObject {
public:
    // The component's pending synchronous requests by number.
    class Manager {
    public:
        // Reads the body of an answer for a number nobody waits for, so that the
        // channel stays in step.
        typedef void (*BodyReader)(CS_InRequest& answer);

        // Numbers come from the component server's range.
        Manager();
        virtual ~Manager();
        Manager(const Manager&) = delete;
        Manager& operator=(const Manager&) = delete;

        // Registers the request and answers its number.
        uint32_t add(SyncRequest* request);
        // Takes the request out and frees its number; empty when it was not there.
        CS_RCPtr<SyncRequest*> remove(uint32_t number);
        // An answer arrived: reads the number, lets the request read the rest and
        // completes it. For an unknown number, skipBody (when given) reads the body
        // before "Failed to read the response to a request." is raised.
        void onReply(CS_InRequest& answer, BodyReader skipBody = nullptr);
        // Cancels every pending request.
        void cancelAll();
        size_t getPendingCount() const { return m_requests.size(); }

    private:
        TObjectMap<uint32_t, CS_RCPtr<SyncRequest*>> m_requests;
        std::unique_ptr<CS_IdManager> m_ids;
    };

    // Writes the header and the number; the caller then writes the request's own
    // arguments on the out-request's channel. Fails with "Failed to construct
    // request %d.".
    SyncRequest(const CS_RCPtr<CS_ComponentNode*>& component, CS_RequestId requestId, uint32_t timeoutMs);
    ~SyncRequest() override;
    SyncRequest(const SyncRequest&) = delete;
    SyncRequest& operator=(const SyncRequest&) = delete;

    // Sends the request (flush, end); call it once.
    virtual void end();
    // Reads the answer's body; runs on the thread that dispatches the answer.
    virtual void readReply(CS_InRequest& answer) = 0;

    // 0 when the answer came, 258 on timeout; a cancelled request throws
    // veltrane::Exception "Request cancelled.".
    int wait(uint32_t timeoutMs);
    void cancel();
    void complete();
    bool isCancelled() const;

    uint32_t getNumber() const { return m_number; }
    // Where the arguments go until end; null afterwards.
    CS_OutRequest* getOutRequest() const { return m_request.get(); }
    CS_RCPtr<CS_Channel*> getChannel() const;

private:
    std::unique_ptr<CS_OutRequest> m_request;
    mutable CriticalSection m_lock;
    bool m_cancelled = false;
    uint32_t m_number = 0;
    Manager* m_manager = nullptr;
    std::unique_ptr<Signal> m_answer;
};

}  // namespace veltrane
