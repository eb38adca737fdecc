#pragma once

#include <cstdint>
#include <functional>

#include "CS_Class.h"
#include "CS_Component.h"
#include "CS_ProgramMonitor.h"
#include "CS_RCPtr.h"
#include "CS_Version.h"
#include "Mutex.h"
#include "SimpleTimer.h"

class CS_ThreadMonitor;

// How many reports may go to the host: at most the limit in each window of at
// least 1000 ms. Once a window goes over the limit it trips, and it stays
// tripped for good.
class CS_ReportFrequencyLimit {
public:
    // Milliseconds of a monotonic clock; wrap-around is harmless.
    typedef std::function<uint32_t()> Clock;
    static constexpr uint32_t kWindowMs = 1000;
    static constexpr uint32_t kDefaultLimit = 250;
    static constexpr int32_t kDefaultWindowCap = 15;

    // Counts on its own stopwatch; the first window starts now.
    CS_ReportFrequencyLimit();
    CS_ReportFrequencyLimit(const CS_ReportFrequencyLimit&) = delete;
    CS_ReportFrequencyLimit& operator=(const CS_ReportFrequencyLimit&) = delete;

    // A different clock; a new window starts at its present reading.
    void setClock(Clock clock);
    // Counts one report. True when the limit is tripped; justTripped says
    // whether this report tripped it. The report that opens a window is not counted.
    bool check(bool& justTripped);

    // The host's limit n, kept as n - 1 (so 0 never trips).
    void setHostLimit(int32_t limit);
    uint32_t getLimit() const;
    void setWindowCap(int32_t cap);
    int32_t getWindowCap() const;
    bool isTripped() const;
    uint32_t getWindowCount() const;
    int32_t getConsecutiveWindowsOver() const;

private:
    uint32_t now() const;

    mutable CriticalSection m_lock;
    SimpleTimer m_timer;
    Clock m_clock;
    uint32_t m_windowStart = 0;
    uint32_t m_limit = kDefaultLimit;
    int32_t m_windowCap = kDefaultWindowCap;
    uint32_t m_count = 0;
    int32_t m_consecutiveOver = 0;
    bool m_tripped = false;
};

// The client program monitor: a component whose host half is the host's log.
// It reports each thread's record to the host as request 200, within the
// frequency limit, and takes its logging settings from the host (request 201
// at start, request 203 whenever the host changes them). Reports that cannot
// or may not go to the host are written to the client log.
class CS_ProgramMonitor_c : public CS_ProgramMonitor {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::ComponentServer::ProgramMonitor_c";
    static constexpr const wchar_t* kPeerClassName = L"Veltrane::ComponentServer::ProgramMonitor_s";
    enum : CS_RequestId {
        kReportRequest = 200,
        kProcessInfoRequest = 201,
        kSettingsRequest = 203,
    };
    // The longest wait for the host's settings after request 201.
    static constexpr uint32_t kProcessInfoTimeoutMs = 60000;
    static constexpr const wchar_t* kLimitExceededMessage =
        L"The log message frequency limit has been exceeded. The client will not log any more messages.";

    CS_ProgramMonitor_c();
    ~CS_ProgramMonitor_c() override;

    // This object as a monitor pointer.
    CS_RCPtr<CS_ProgramMonitor*> getMonitor();
    // The client monitor behind a component or monitor pointer; null for others.
    static CS_ProgramMonitor_c* fromComponent(CS_ComponentNode* component);
    static CS_ProgramMonitor_c* fromMonitor(CS_ProgramMonitor* monitor);

    // --- monitor ------------------------------------------------------------------
    // Request 201 with the process id and name; applies the settings of the
    // reply, waiting at most kProcessInfoTimeoutMs. A host revision of 1 or less
    // switches the records to the raw form.
    bool setProcessInfo(uint32_t processId, const wchar_t* processName) override;
    // Sends the thread's record to the host; see the class comment.
    int respondToSituationImpl() override;

    // --- component ------------------------------------------------------------------
    // Request 203; every other id goes to the component.
    void processRequest(CS_InRequest& request) override;
    using CS_Component::processRequest;

    CS_ReportFrequencyLimit& frequencyLimit() { return m_frequency; }
    // The host's version of the peer class, 0.0.0.0 until known.
    CS_Version getPeerVersion();

private:
    // Reads the logging settings as the host's revision of the peer class says.
    void readSettings(const CS_RCPtr<CS_Channel*>& channel, int32_t peerRevision);
    // The revision settings are read with: the one request 201 learned, else the class-version map's.
    int32_t settingsRevision();
    void sendRecord(CS_ThreadMonitor* record);
    // Writes the record to the client log as the plain monitor does; sendFailed
    // labels the lines that did not reach the host.
    int logLocally(int result, bool sendFailed);

    CS_ReportFrequencyLimit m_frequency;
    CriticalSection m_versionLock;
    CS_Version m_peerVersion;
    bool m_peerVersionKnown = false;
};

// The class object of the client program monitor, version 4.0.2.0.
class CS_ProgramMonitor_cClass : public CS_Class {
public:
    CS_ProgramMonitor_cClass();
    ~CS_ProgramMonitor_cClass() override;

    // A new CS_ProgramMonitor_c; null when it cannot be made.
    CS_ComponentNode* newInstance() override;
    // Deletes the monitor; false for null.
    bool release(CS_ComponentNode* component) override;
};
