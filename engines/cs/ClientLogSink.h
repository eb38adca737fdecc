#pragma once

namespace veltrane {

// Where the framework's diagnostic lines go: the client log, which lives in the
// session layer above. The session installs its sink when the client log exists;
// without one the lines are dropped. Each call writes one message line and
// answers whether it was written; none throws.
class ClientLogSink {
public:
    virtual ~ClientLogSink();

    virtual bool log(const wchar_t* text) = 0;
    virtual bool log(const char* text) = 0;
    // "Failed to send the following to the host for logging: " and the text.
    virtual bool logSendFailure(const wchar_t* text) = 0;

    // The installed sink (kept, not owned), null when none.
    static ClientLogSink* get();
    static void install(ClientLogSink* sink);

    // Shortcuts that answer false without a sink.
    static bool write(const wchar_t* text);
    static bool write(const char* text);
    static bool writeSendFailure(const wchar_t* text);
};

}  // namespace veltrane
