/*
 * Passes diagnostic lines to one process-wide sink, held in an atomic pointer; a missing sink and
 * a throwing one both come out as false.
 */
#include "ClientLogSink.h"

#include <atomic>

namespace veltrane {

namespace {
std::atomic<ClientLogSink*> g_sink{nullptr};
}

ClientLogSink::~ClientLogSink() = default;

ClientLogSink* ClientLogSink::get() { return g_sink.load(std::memory_order_acquire); }

// The release here pairs with the acquire in get(), so a thread that sees the sink also sees it
// fully built.
void ClientLogSink::install(ClientLogSink* sink) { g_sink.store(sink, std::memory_order_release); }

bool ClientLogSink::write(const wchar_t* text) {
    ClientLogSink* sink = get();
    try {
        return sink != nullptr && sink->log(text);
    } catch (...) {
        return false;
    }
}

bool ClientLogSink::write(const char* text) {
    ClientLogSink* sink = get();
    try {
        return sink != nullptr && sink->log(text);
    } catch (...) {
        return false;
    }
}

bool ClientLogSink::writeSendFailure(const wchar_t* text) {
    ClientLogSink* sink = get();
    try {
        return sink != nullptr && sink->logSendFailure(text);
    } catch (...) {
        return false;
    }
}

}  // namespace veltrane
