/*
 * Acts as the host end of the clipboard exchange in both directions. The start, announce, fetch
 * and stopClient calls send requests to the client and read its answers, while processRequest
 * serves the client's own requests from m_data. The revision decides which requests are answered
 * at all, so both ends must agree on it or one would wait for a reply that is not sent. One mutex
 * guards the tables and counters shared between the test's calls and the request handling.
 */
#include "TestClipboardHost.h"

#include <algorithm>

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "clipboard/ClipboardComponent.h"

namespace zvtest {

CS_RCPtr<TestClipboardHost*> TestClipboardHost::makeOn(const CS_RCPtr<CS_Connection*>& hostConnection,
                                                       CS_RCPtr<CS_ClassFactory*>* factory) {
    // The host's id range has to be in place before the factory is requested, so that ids given
    // out from here on come from it.
    hostConnection->setIdRange(0x30000001u, 0x3FFFFFFFu);
    // The cast gives null for a factory of another type, which then takes the same path as a
    // failed request.
    CS_RCPtr<CS_ClassFactory*> made(dynamic_cast<CS_ClassFactory*>(
        hostConnection->getClassFactory(kClassName, ClipboardComponent::kClassName, true).get()));
    if (factory != nullptr) *factory = made;
    if (!made) return CS_RCPtr<TestClipboardHost*>();
    return CS_RCPtr<TestClipboardHost*>(dynamic_cast<TestClipboardHost*>(made->newInstance(0).get()));
}

int32_t TestClipboardHost::start(int32_t transferFlags, uint32_t timeoutMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 4);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->writeByte(1);
    if (m_revision > 0) channel->writeInt(transferFlags);
    // Revision 0 sends only the byte, revision 1 adds the flags, and neither waits. From revision
    // 2 on the client answers with an int.
    if (m_revision <= 1) {
        out.flush();
        out.end();
        return 0;
    }
    CS_InRequest reply(out);
    out.waitForReply(reply, timeoutMs);
    int32_t answer = channel->readInt();
    reply.end();
    out.end();
    return answer;
}

bool TestClipboardHost::announce(const std::vector<uint32_t>& formats, uint32_t timeoutMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 1);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    channel->writeInt(static_cast<int32_t>(formats.size()));
    for (uint32_t f : formats) channel->writeInt(static_cast<int32_t>(f));
    // One 0 byte per format says that no name follows. All ids come first, then all flags, the
    // same order processRequest reads in case 1.
    for (size_t i = 0; i < formats.size(); ++i) channel->writeByte(0);
    // The reverse of start: here revisions 0 and 1 are answered, and later ones are not.
    if (m_revision > 1) {
        out.flush();
        out.end();
        return true;
    }
    CS_InRequest reply(out);
    out.waitForReply(reply, timeoutMs);
    bool status = channel->readBoolean();
    reply.end();
    out.end();
    return status;
}

bool TestClipboardHost::fetch(uint32_t format, std::vector<uint8_t>& data, uint32_t timeoutMs) {
    int32_t length = 0;
    {
        // Request 2 asks for the length only. The block closes this exchange before the first
        // request for data opens another.
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 2);
        CS_RCPtr<CS_Channel*> channel = out.getChannel();
        channel->writeInt(static_cast<int32_t>(format));
        CS_InRequest reply(out);
        out.waitForReply(reply, timeoutMs);
        bool found = channel->readBoolean();
        if (found) length = channel->readInt();
        reply.end();
        out.end();
        if (!found || length < 0) return false;
    }
    // A length of 0 skips the loop and succeeds with empty data.
    data.assign(static_cast<size_t>(length), 0);
    int32_t have = 0;
    // Each round asks from the offset reached so far. If the client sends at most 65535 bytes at a
    // time, 100000 bytes take two rounds: 65535, then 34465.
    while (have < length) {
        CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 3);
        CS_RCPtr<CS_Channel*> channel = out.getChannel();
        channel->writeInt(have);
        channel->writeInt(length);
        CS_InRequest reply(out);
        out.waitForReply(reply, timeoutMs);
        int32_t n = channel->readInt();
        // A piece of 0 bytes would loop forever, and one longer than the remainder would run past
        // the buffer. On this failure data keeps its full size, filled only up to have.
        if (n <= 0 || n > length - have) {
            reply.end();
            out.end();
            return false;
        }
        channel->readFully(data.data(), have, n);
        reply.end();
        out.end();
        have += n;
    }
    return true;
}

void TestClipboardHost::stopClient(uint32_t timeoutMs) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(this), 6);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    if (m_revision > 1) {
        out.flush();
        out.end();
        return;
    }
    CS_InRequest reply(out);
    out.waitForReply(reply, timeoutMs);
    // The status is read to take it off the channel and then dropped.
    channel->readBoolean();
    reply.end();
    out.end();
}

void TestClipboardHost::setData(uint32_t format, const std::vector<uint8_t>& data) {
    std::lock_guard<std::mutex> guard(m_mutex);
    // Replaces what the format held. A transfer already announced by request 2 goes on from its
    // own copy in m_serving.
    m_data[format] = data;
}

std::vector<std::vector<uint32_t>> TestClipboardHost::announcements() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_announcements;
}

int TestClipboardHost::initServers() {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_initServers;
}

void TestClipboardHost::processRequest(CS_RequestId requestId, const CS_RCPtr<CS_Channel*>& channel) {
    switch (requestId) {
        case 1: {
            int32_t n = channel->readInt();
            std::vector<uint32_t> formats;
            for (int32_t i = 0; i < n; ++i) formats.push_back(static_cast<uint32_t>(channel->readInt()));
            for (int32_t i = 0; i < n; ++i) {
                // A name follows only where the flag is true. It is read and freed just to keep
                // the channel in step; only the ids are recorded.
                if (channel->readBoolean()) CS_Channel::freeString(channel->readUTF());
            }
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_announcements.push_back(formats);
            }
            if (m_revision <= 1) {
                beginReply(channel);
                channel->writeByte(1);
                channel->flush();
            }
            return;
        }
        case 2: {
            uint32_t format = static_cast<uint32_t>(channel->readInt());
            // Formats from 0xC000 to 0xFFFF, the range of registered clipboard formats, arrive
            // with a name that must be consumed before the reply.
            if (format >= 0xC000 && format <= 0xFFFF) CS_Channel::freeString(channel->readUTF());
            bool found;
            int32_t length = 0;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                auto it = m_data.find(format);
                found = it != m_data.end();
                if (found) {
                    // A snapshot for the request 3 reads that follow, so their offsets and total
                    // refer to the length answered here even if setData changes the table
                    // meanwhile.
                    m_serving = it->second;
                    length = static_cast<int32_t>(m_serving.size());
                }
            }
            beginReply(channel);
            channel->writeByte(found ? 1 : 0);
            if (found) channel->writeInt(length);
            channel->flush();
            return;
        }
        case 3: {
            int32_t offset = channel->readInt();
            int32_t total = channel->readInt();
            std::vector<uint8_t> piece;
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                const int32_t size = static_cast<int32_t>(m_serving.size());
                // An offset outside the snapshot or a total larger than it leaves the piece empty,
                // and the reply is then a length of 0.
                if (offset >= 0 && offset < size && total <= size) {
                    // A piece is capped at 65535 bytes: with a total of 70000, offset 0 gets 65535
                    // and offset 65535 gets the remaining 4465.
                    const int32_t n = std::min(total - offset, 0xFFFF);
                    piece.assign(m_serving.begin() + offset, m_serving.begin() + offset + n);
                }
            }
            // The piece was copied under the lock, so the channel is written without holding it.
            beginReply(channel);
            channel->writeInt(static_cast<int32_t>(piece.size()));
            if (!piece.empty()) channel->write(piece.data(), static_cast<int32_t>(piece.size()));
            channel->flush();
            return;
        }
        case 5:
        case 6:
            // Request 5 carries a boolean that request 6 lacks; it is read and ignored, and the
            // two are then answered alike.
            if (requestId == 5) channel->readBoolean();
            if (m_revision <= 1) {
                beginReply(channel);
                channel->writeByte(1);
                channel->flush();
            }
            return;
        case 7: {
            std::lock_guard<std::mutex> guard(m_mutex);
            ++m_initServers;
            return;
        }
        default:
            return;
    }
}

TestClipboardHostClass::TestClipboardHostClass(int revision)
    : CS_Class(CS_Version(4, 0, static_cast<int16_t>(revision), 0)), m_revision(revision) {}

// The half gets the same revision as its class version, so its request layouts match the version
// reported to the peer.
CS_ComponentNode* TestClipboardHostClass::newInstance() { return new TestClipboardHost(m_revision); }

bool TestClipboardHostClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

}  // namespace zvtest
