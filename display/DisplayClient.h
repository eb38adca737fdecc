#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "CS_Component.h"
#include "DisplayTypes.h"
#include "UpdateThrottle.h"

class CS_Channel;
class DisplayObjectTables;
class SessionDisplayState;

// The client half of the display protocol, one per session: it reads every
// display request in its wire order, keeps the last requests for diagnostics,
// hands each request to the session's object tables, answers the host's
// questions and sends local input, batch reports and throttling figures back.
// Its requests run on the main thread, one at a time.
class DisplayClient : public CS_Component {
public:
    static constexpr const wchar_t* kClassName = L"Veltrane::TQP::DisplayClient";
    static constexpr const wchar_t* kServerClassName = L"Veltrane::TQP::DisplayServer";
    static constexpr int kHistoryValues = 20;

    // One remembered request.
    struct RequestHistoryEntry {
        int32_t requestId = 0;
        int32_t valueCount = 0;
        int32_t values[kHistoryValues] = {};
    };

    DisplayClient();
    ~DisplayClient() override;

    void initialize() override;
    bool releaseLocal(int32_t reason) override;
    int32_t getDispatchMode(CS_RequestId requestId) override;
    // Reads and carries out one display request; a failure inside it is
    // reported and stays here, except inside a batch, where it ends the batch
    // and leaves as a framework failure so that the rest of the message is
    // skipped.
    void processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) override;
    using CS_Component::processRequest;
    bool onProcessEvent(int32_t event) override;

    void reportProtocolAnomaly(CS_RequestId requestId);
    void dumpRequestHistory();

    int32_t getSessionId() const { return m_sessionId; }
    // A number of this component's own, the same for its lifetime.
    uint32_t getSenderTag() const { return m_senderTag; }
    int32_t getHistoryDepth() const { return m_historyDepth; }
    // The entries newest first.
    std::vector<RequestHistoryEntry> getRequestHistory() const;
    DisplayObjectTables* getObjectTables() const { return m_tables; }
    SessionDisplayState* getSessionState() const { return m_state; }
    const UpdateThrottle& getUpdateThrottle() const { return m_throttle; }

    // --- requests to the host (true when written) ------------------------------
    bool sendMouseEvent(int32_t x, int32_t y, int32_t flags, int32_t time);
    bool sendKeyEvent(int32_t code, uint8_t flags, int32_t time, bool flush);
    bool sendWindowCommand(int32_t window, int32_t command, int32_t argument);
    // On the channel the host's request came on.
    bool sendEcho(const CS_RCPtr<CS_Channel*>& channel, int32_t value);
    bool sendBatchReport(int64_t lag, int64_t bytesPerSecond, int64_t requestsPerSecond, bool stale);
    bool sendUpdateRate(int32_t amount, int32_t rate, uint8_t byte);
    bool sendBandwidthLimits(int32_t a, int32_t b, int32_t g1, int32_t g2, int32_t m);
    bool sendMonitorLayout(int32_t count, const DisplayRect* monitors, const DisplayRect* workAreas,
                           const int32_t* depths, int32_t finalValue);
    // A completed timing probe (delay, byte count, credit).
    void throttleUpdates(int32_t delay, uint32_t bytes, int32_t credit);

private:
    class Reader;
    struct BatchFailed {};

    // One request, alone or inside a batch.
    void handleRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel, CS_Channel& c);
    void dispatch(CS_RequestId requestId, Reader& in);
    static bool isInvalidId(CS_RequestId requestId);

    // Request groups.
    void windowRequest(CS_RequestId id, Reader& in);
    void windowMenuCommand(Reader& in);
    void surfaceRequest(CS_RequestId id, Reader& in);
    void definedSurface(Reader& in);
    void graphicsRequest(CS_RequestId id, Reader& in);
    void changeGraphics(Reader& in);
    void drawingRequest(CS_RequestId id, Reader& in);
    void drawText(Reader& in);
    void drawSurface(Reader& in);
    void loadGlyphs(Reader& in);
    void cursorRequest(CS_RequestId id, Reader& in);
    void otherRequest(CS_RequestId id, Reader& in);
    void initialiseSession(Reader& in);
    void requestBatch(Reader& in);
    void timingProbe(CS_RequestId id, Reader& in);
    void probeChunk(Reader& in);
    void clientInformation(Reader& in);
    void remoteDesktopSize(Reader& in);

    // Replies on the request's channel (inside a batch the read side stays held).
    bool beginAnswer(const CS_RCPtr<CS_Channel*>& channel);
    void endAnswer(const CS_RCPtr<CS_Channel*>& channel);
    void writeClientInformation(CS_Channel& channel);

    // History and diagnostics.
    void advanceHistory(CS_RequestId requestId);
    void record(std::initializer_list<int64_t> values);
    void anomalyIf(CS_RequestId requestId, bool condition);
    void reportInvalid(CS_RequestId requestId);
    void reportFailure(CS_RequestId requestId);
    void logLine(const wchar_t* format, int32_t value);
    void unbind();
    bool revision(int32_t& value);
    bool revisionAtLeast(int32_t minimum);
    bool beginOwnRequest(CS_RequestId requestId, CS_RCPtr<CS_Channel*>& channel);
    bool endOwnRequest(CS_RCPtr<CS_Channel*>& channel, bool flush, bool ok);

    DisplayObjectTables* m_tables = nullptr;  // owned by the session state
    int32_t m_sessionId = 0;
    int32_t m_historyDepth = 0;
    int32_t m_historyIndex = 0;
    bool m_anomalyReported = false;
    bool m_errorReported = false;
    std::unique_ptr<RequestHistoryEntry[]> m_history;

    // Timing probes.
    uint32_t m_probeReceived = 0;
    uint32_t m_probeExpected = 0;
    std::vector<uint8_t> m_probeBuffer;
    UpdateThrottle m_throttle;

    SessionDisplayState* m_state = nullptr;  // one reference held while bound
    bool m_registryReference = false;
    int32_t m_batchDepth = 0;
    // Set by a request whose values break a limit: dropped once read.
    bool m_limitBroken = false;
    bool m_revisionLooked = false;
    bool m_revisionKnown = false;
    int32_t m_revision = 0;
    const uint32_t m_senderTag;
};
