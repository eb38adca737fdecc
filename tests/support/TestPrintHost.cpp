#include "TestPrintHost.h"

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"

namespace zvtest {

namespace {

void writeOptional(CS_Channel& channel, const std::optional<std::wstring>& text) {
    channel.writeByte(text ? 1 : 0);
    if (text) channel.writeUTF(text->c_str());
}

}  // namespace

void TestPrintHost::startJob(const PrintJobFields& job) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 1);
    CS_Channel& channel = *out.getChannel().get();
    writeOptional(channel, job.jobId);
    writeOptional(channel, job.target);
    writeOptional(channel, job.title);
    writeOptional(channel, job.additionalText);
    channel.writeInt(job.action);
    channel.writeInt(job.option);
    channel.writeInt(job.dataFormat);
    channel.writeInt(job.streaming);
    channel.writeInt(job.copies);
    if (m_revision > 1) writeOptional(channel, job.extraText);
    if (m_revision >= 3) channel.writeInt(job.timeLimit);
    if (m_revision > 3) channel.writeInt(job.extraOption);
    out.flush();
    out.end();
}

void TestPrintHost::writeJob(const std::wstring& jobId, const std::vector<uint8_t>& data) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 2);
    CS_Channel& channel = *out.getChannel().get();
    writeOptional(channel, jobId);
    channel.writeInt(static_cast<int32_t>(data.size()));
    if (!data.empty()) channel.write(data.data(), static_cast<int32_t>(data.size()));
    out.flush();
    out.end();
}

int32_t TestPrintHost::endJob(const std::wstring& jobId, uint32_t timeoutMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 3);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    writeOptional(*channel.get(), jobId);
    CS_InRequest reply(out);
    out.waitForReply(reply, timeoutMs);
    int32_t result = channel->readInt();
    reply.end();
    out.end();
    return result;
}

TestPrintHostClass::TestPrintHostClass(int revision)
    : CS_Class(CS_Version(4, 0, static_cast<int16_t>(revision), 0)), m_revision(revision) {}

CS_ComponentNode* TestPrintHostClass::newInstance() { return new TestPrintHost(m_revision); }

bool TestPrintHostClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

}  // namespace zvtest
