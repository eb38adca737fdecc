#include "TestPingerHost.h"

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"

namespace zvtest {

namespace {

constexpr CS_RequestId kStart = 2;
constexpr CS_RequestId kPing = 4;
constexpr CS_RequestId kPingAnswer = 5;

}  // namespace

TestPinger_s::TestPinger_s(std::shared_ptr<PingerHostScript> script, int16_t revision)
    : m_script(std::move(script)), m_revision(revision) {}

void TestPinger_s::sendStartAgain() {
    CS_OutRequest request(CS_RCPtr<CS_ComponentNode*>(this), kStart);
    request.flush();
    request.end();
}

void TestPinger_s::processRequest(CS_InRequest& request) {
    switch (request.getRequestId()) {
        case kStart: {
            request.end();
            // Counted before the answer: a test that has seen the answer sees the count.
            ++m_script->startRequests;
            if (m_revision >= 4) {
                CS_RCPtr<CS_Channel*> channel = request.getChannel();
                CS_OutRequest reply(request);
                channel->writeInt(m_script->interval.load());
                channel->writeInt(m_script->timeout.load());
                reply.flush();
                reply.end();
            }
            return;
        }
        case kPing: {
            request.end();
            ++m_script->pings;
            if (!m_script->answerPings.load()) return;
            CS_OutRequest answer(CS_RCPtr<CS_ComponentNode*>(this), kPingAnswer);
            answer.flush();
            answer.end();
            return;
        }
        default:
            CS_Component::processRequest(request);
            return;
    }
}

TestPinger_sClass::TestPinger_sClass(std::shared_ptr<PingerHostScript> script, int16_t revision)
    : CS_Class(CS_Version(4, 0, revision, 0)), m_script(std::move(script)), m_revision(revision) {}

CS_ComponentNode* TestPinger_sClass::newInstance() { return new TestPinger_s(m_script, m_revision); }

bool TestPinger_sClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

}  // namespace zvtest
