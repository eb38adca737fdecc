#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "CS_Class.h"
#include "CS_Component.h"
#include "CS_RCPtr.h"

class PingerThread;
class Signal;

// The client half of connection verification (host half "Pinger_s"). After the
// start exchange has told it the host's interval and time-out, its thread sends
// a ping once per interval and, one time-out later, checks that the host's ping
// answer or any other byte has arrived on the connection. When neither has, the
// connection's listener hears that the connection closed.
//
//   pinger->start(true);      // session thread, right after creation
//   ...
//   pinger->stop(timeout);    // 258 while the thread is still running
//   pinger->release(3, reason);
class Pinger_c : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::Pinger_c";
    static constexpr const wchar_t* kRemoteClassName = L"Veltrane::ComponentServer::Pinger_s";

    // Requests of the pair: 2 start (both ways), 4 ping, 5 the host's answer.
    enum : CS_RequestId { kStartRequest = 2, kPingRequest = 4, kPingAnswer = 5 };
    enum State : int32_t {
        kStateCreated = 0,
        kStateDestroyed = 1,
        kStateRestart = 2,
        kStateReleased = 3,
        kStateStopped = 4,
        kStateWaiting = 5,
        kStatePingSent = 6,
    };
    static constexpr int kErrPingFailed = 11118;
    static constexpr uint32_t kStartReplyTimeoutMs = 30000;
    // The host's interval and time-out are held to this range.
    static constexpr uint32_t kMinimumDelayMs = 1000;
    static constexpr uint32_t kMaximumDelayMs = 3600000;
    // Used until (and unless) the host names its own.
    static constexpr uint32_t kDefaultIntervalMs = 60000;
    static constexpr uint32_t kDefaultTimeoutMs = 30000;
    // The longest the destructor waits for a thread that is still finishing.
    static constexpr uint32_t kDestructorWaitMs = 5000;

    Pinger_c();
    ~Pinger_c() override;

    // With ask set, asks the host for its interval and time-out first; then
    // starts the pinger thread unless one runs already. False when the
    // exchange or the thread failed (a failed exchange still starts the thread).
    bool start(bool ask);
    // Asks the thread to stop and waits up to timeoutMs: 0 when it ended, 258
    // when it still runs, -1 without a thread.
    int stop(uint32_t timeoutMs);

    // 2: start again; 5: the ping answer; the rest goes to the base.
    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;
    // Closes the connection when it is still open and stops the thread.
    bool releaseLocal(int32_t reason) override;

    int32_t getState() const { return m_state.load(std::memory_order_acquire); }
    uint32_t getInterval() const {
        return static_cast<uint32_t>(m_delays.load(std::memory_order_acquire) >> 32);
    }
    uint32_t getTimeout() const { return static_cast<uint32_t>(m_delays.load(std::memory_order_acquire)); }
    // True while a pinger thread has been started and has not finished.
    bool isThreadRunning();
    // Empty before the start and after the release.
    CS_RCPtr<PingerThread*> getThread() const { return m_thread; }

private:
    friend class PingerThread;

    // The start exchange; false (and logged) on failure.
    bool exchangeStart();
    // Clamps the host's values, forces the interval up to the time-out and keeps both.
    void setHostDelays(int32_t interval, int32_t timeout);
    uint32_t clampDelay(uint32_t value, const wchar_t* name);
    bool startThread();

    // One step of the thread: false after a failed verification.
    bool step();
    void sendPing();
    // The failure lines of a step.
    void reportPingFailure();
    // The thread's end of a failed step: the connection's listener hears of the close.
    void notifyConnectionClosed();
    void markStopped();
    // The step's state change, unless the state is no longer from.
    bool moveState(int32_t from, int32_t to);
    // Wakes the step's wait; the thread's stop request calls it.
    void wake();
    void requestThreadStop();
    // True once nothing is left for the thread to do.
    bool isStopping();

    std::unique_ptr<Signal> m_stopSignal;
    uint32_t m_snapshot = 0;  // the pinger thread's own
    CS_RCPtr<PingerThread*> m_thread;
    std::unique_ptr<Signal> m_answer;
    // Interval in the high half, time-out in the low half, so a step reads a matching pair.
    std::atomic<uint64_t> m_delays;
    std::atomic<int32_t> m_state{kStateCreated};
    std::mutex m_startMutex;
};

// The class object of Pinger_c, version 4.0.4.0.
class Pinger_cClass : public CS_Class {
public:
    Pinger_cClass();
    ~Pinger_cClass() override;

    // A new Pinger_c; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the pinger; false for null.
    bool release(CS_ComponentNode* component) override;
};
