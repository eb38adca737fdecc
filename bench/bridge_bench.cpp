// Small requests through the bridge against the same requests on the
// connection channel directly: 4 threads each send a request with a 32-byte
// payload to the test host over loopback and wait for its echo. Through the
// bridge every thread has its own bridge channel and the requests travel in
// batches; directly they share the connection channel. The ratio of the two
// request rates is the bridge's cost. The same with one thread: the latency of
// one synchronous echo each way, with the allocations and context switches of
// the whole process per echo.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "BridgeTestSupport.h"
#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "RequestCounters.h"
#include "ScriptedComponent.h"

namespace {

constexpr CS_RequestId kEcho = 7;
constexpr int32_t kBridged = 0x10000301;
constexpr int32_t kDirect = 0x10000302;
constexpr int32_t kPayload = 32;
constexpr uint32_t kWaitMs = 10000;

void answerEchoes(const CS_RCPtr<zvtest::ScriptedComponent*>& component) {
    component->onRequest(kEcho, [](CS_InRequest& request) {
        CS_RCPtr<CS_Channel*> channel = request.getChannel();
        uint8_t bytes[kPayload];
        channel->readFully(bytes, 0, kPayload);
        request.end();
        CS_OutRequest reply(request);
        channel->write(bytes, kPayload);
        reply.flush();
        reply.end();
    });
}

// One connection to the test host for the whole run, with a component pair
// below the two bridges and one below the two connections.
struct Fixture {
    zvtest::LoopbackBridgePair pair{0x3A01, 0x2000, 1.0};
    CS_RCPtr<zvtest::ScriptedComponent*> bridged;
    CS_RCPtr<zvtest::ScriptedComponent*> direct;

    Fixture() {
        auto viaBridge = pair.addComponents(kBridged);
        answerEchoes(viaBridge.second);
        bridged = viaBridge.first;
        direct = zvtest::ScriptedComponent::attach(CS_RCPtr<CS_Component*>(pair.client()), kDirect,
                                                   L"Bench::Direct");
        answerEchoes(zvtest::ScriptedComponent::attach(CS_RCPtr<CS_Component*>(pair.hostConnection()),
                                                       kDirect, L"Bench::DirectHost"));
    }
};

// Made once by whichever thread comes first; it lives until the process ends.
Fixture& fixture() {
    static Fixture* f = new Fixture();
    return *f;
}

bool echo(const CS_RCPtr<zvtest::ScriptedComponent*>& component, const uint8_t* payload) try {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(component), kEcho);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->write(payload, kPayload);
    CS_InRequest reply(out);
    out.waitForReply(reply, kWaitMs);
    uint8_t back[kPayload];
    channel->readFully(back, 0, kPayload);
    reply.end();
    out.end();
    return back[kPayload - 1] == payload[kPayload - 1];
} catch (const veltrane::Exception&) {
    // A reply that timed out under load counts as a failed echo; it must not end the run.
    return false;
}

void run(benchmark::State& state, bool throughBridge) {
    Fixture& f = fixture();
    const CS_RCPtr<zvtest::ScriptedComponent*>& component = throughBridge ? f.bridged : f.direct;
    std::vector<uint8_t> payload(kPayload);
    for (int i = 0; i < kPayload; ++i)
        payload[static_cast<size_t>(i)] = static_cast<uint8_t>(state.thread_index() * 17 + i);
    int64_t failed = 0;
    zvbench::RequestCounters counters;
    if (state.threads() == 1) {
        for (int i = 0; i < 100; ++i) echo(component, payload.data());
        counters.start();
    }
    for (auto _ : state) {
        if (!echo(component, payload.data())) ++failed;
    }
    if (state.threads() == 1) counters.finish(state, "per_echo");
    state.SetItemsProcessed(state.iterations());
    state.counters["failed"] = static_cast<double>(failed);
}

void BM_BridgeChannels(benchmark::State& state) { run(state, true); }
void BM_ConnectionChannel(benchmark::State& state) { run(state, false); }

BENCHMARK(BM_BridgeChannels)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_ConnectionChannel)->Threads(4)->UseRealTime()->MinTime(2.0);
BENCHMARK(BM_BridgeChannels)->Threads(1)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ConnectionChannel)->Threads(1)->UseRealTime()->MinTime(1.0)->Unit(benchmark::kMicrosecond);

}  // namespace
