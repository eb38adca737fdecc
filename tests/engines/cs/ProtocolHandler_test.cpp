// The protocol handler base, the TQP handler and the negotiator base.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "BufferedInputStream.h"
#include "BufferedOutputStream.h"
#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_ConnectionChannel.h"
#include "CS_Exception.h"
#include "CS_InRequest.h"
#include "ConnectionChannelHarness.h"
#include "FrameworkTestScope.h"
#include "ProtocolNegotiator.h"
#include "TQPHandler.h"
#include "TestConnection.h"
#include "VeltraneException.h"

using zvtest::ConnectionChannelHarness;
using Bytes = std::vector<uint8_t>;

namespace {

// A handler that stacks buffered streams over the given ones, as the
// connection start does in packet mode, and owns them.
class BufferedHandler : public veltrane::TQPHandler {
public:
    BufferedHandler(CS_ComponentNode* connection, InputStream* input, OutputStream* output)
        : TQPHandler(connection, input, output, 0x2800, 5) {
        // The base received the raw streams, and here they are replaced by the buffered ones. This
        // must happen before createChannel(), which works on the handler's current streams.
        m_bufferedInput.reset(new BufferedInputStream(input, 0x1000));
        m_bufferedOutput.reset(new BufferedOutputStream(output, 0x1000));
        m_input = m_bufferedInput.get();
        m_output = m_bufferedOutput.get();
    }
};

class TestNegotiator : public veltrane::ProtocolNegotiator {
public:
    explicit TestNegotiator(uint32_t options) : ProtocolNegotiator(options) {}
    // The copy constructor carries the options over, so the clone offers the same ones.
    CS_RCPtr<veltrane::ProtocolNegotiator*> clone() override { return new TestNegotiator(*this); }
    // Makes a handler without any exchange: the options are the negotiator's own, the version is
    // fixed at 5, and the last two arguments are ignored.
    CS_RCPtr<veltrane::ProtocolHandler*> negotiate(CS_ComponentNode* connection, InputStream* input,
                                                   OutputStream* output, uint8_t*, int32_t*) override {
        return new veltrane::TQPHandler(connection, input, output, getOptions(), 5);
    }
};

class ProtocolHandler : public ::testing::Test {
protected:
    ProtocolHandler() : m_root(new zvtest::TestConnection()) {}
    // Converts to the base pointer type, so that the result can be compared with what a channel
    // returns as its root.
    CS_RCPtr<CS_ComponentNode*> root() const { return CS_RCPtr<CS_ComponentNode*>(m_root); }

    zvtest::FrameworkTestScope m_scope;
    CS_RCPtr<zvtest::TestConnection*> m_root;
    // Kept in the fixture so the bytes outlast the stream and handler that a test builds over
    // them.
    Bytes m_input;
    ByteArrayOutputStream m_output;
};

TEST_F(ProtocolHandler, RunWithoutChannelThrowsAtOnce) {
    CS_RCPtr<veltrane::TQPHandler*> handler(
        new veltrane::TQPHandler(m_root.get(), nullptr, nullptr, 0x2000, 5));
    // The exception must be the plain one with id 0; a CS_Exception is caught first and counts as
    // a failure.
    try {
        handler->run();
        FAIL() << "run returned";
    } catch (const CS_Exception&) {
        FAIL() << "a CS_Exception";
    } catch (const veltrane::Exception& e) {
        EXPECT_EQ(0, e.getId());
    }
    EXPECT_FALSE(handler->getChannel());
}

TEST_F(ProtocolHandler, CreateChannelNeedsBothStreams) {
    ByteArrayInputStream in(nullptr, 0);
    struct Case {
        const char* name;
        InputStream* input;
        OutputStream* output;
        bool made;
    } cases[] = {
        {"no streams", nullptr, nullptr, false},
        {"no output", &in, nullptr, false},
        {"both", &in, &m_output, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        // The log and the last error are cleared for each case, so that 3015 and its message can
        // only come from the case being run.
        m_scope.clearLog();
        zvtest::FrameworkTestScope::clearLastError();
        CS_RCPtr<veltrane::TQPHandler*> handler(
            new veltrane::TQPHandler(m_root.get(), test.input, test.output, 0x2000, 5));
        bool made = true;
        try {
            handler->createChannel();
        } catch (const CS_Exception&) {
            made = false;
        }
        EXPECT_EQ(test.made, made);
        EXPECT_EQ(test.made, static_cast<bool>(handler->getChannel()));
        if (!test.made) {
            EXPECT_EQ(3015, zvtest::FrameworkTestScope::lastError());
            // The failure is only recorded at first; report() has to write it before the log can
            // be searched.
            m_scope.report();
            EXPECT_TRUE(m_scope.logContains(L"Failed to create ProtocolHandler's channel."));
        } else {
            // The channel's root is the connection node that was given to the handler.
            EXPECT_EQ(root().get(), handler->getChannel()->getRoot().get());
        }
        handler->close();
    }
}

TEST_F(ProtocolHandler, RunIsOneReceiveStep) {
    // One framed request with id 7, whose only content is the compact number 12.
    m_input = ConnectionChannelHarness::framed(ConnectionChannelHarness::join(
        {ConnectionChannelHarness::header(7, {}), ConnectionChannelHarness::compact(12)}));
    ByteArrayInputStream in(m_input.data(), static_cast<int32_t>(m_input.size()));
    CS_RCPtr<veltrane::TQPHandler*> handler(new BufferedHandler(m_root.get(), &in, &m_output));
    handler->createChannel();
    // The channel exists only after createChannel(), and framing must be on before the framed
    // bytes are read.
    handler->getConnectionChannel()->setPacketMode(CS_ConnectionChannel::kFramingOn);
    int32_t seen = 0;
    // The callback is registered before run(), which handles the request before it returns; that
    // is why the value can be checked without waiting.
    m_root->onRequest(7, [&](CS_InRequest& request) { seen = request.getChannel()->readInt(); });
    handler->run();
    EXPECT_EQ(12, seen);
    EXPECT_EQ(0x2800u, handler->getOptions());
    EXPECT_EQ(5, handler->getVersion());
    handler->close();
}

TEST_F(ProtocolHandler, UnlockChannelOnlyForItsOwnChannel) {
    ByteArrayInputStream in(nullptr, 0);
    CS_RCPtr<veltrane::TQPHandler*> mine(new veltrane::TQPHandler(m_root.get(), &in, &m_output, 0, 5));
    CS_RCPtr<veltrane::TQPHandler*> other(new veltrane::TQPHandler(m_root.get(), &in, &m_output, 0, 5));
    mine->createChannel();
    other->createChannel();
    CS_RCPtr<CS_Channel*> otherChannel = other->getChannel();
    // Takes both sides of the other handler's channel on this thread, giving unlockChannel()
    // something to release.
    ASSERT_TRUE(otherChannel->startWriting(0));
    ASSERT_TRUE(otherChannel->startReading(0));
    EXPECT_FALSE(mine->unlockChannel(otherChannel));
    // Untouched: both sides are still this thread's.
    EXPECT_TRUE(static_cast<CS_ConnectionChannel*>(otherChannel.get())->readSideHeldByCaller());
    // The owning handler releases both sides at once, so endWriting() below finds nothing left to
    // end and returns false.
    EXPECT_TRUE(other->unlockChannel(otherChannel));
    EXPECT_FALSE(static_cast<CS_ConnectionChannel*>(otherChannel.get())->readSideHeldByCaller());
    EXPECT_FALSE(otherChannel->endWriting());
    mine->close();
    other->close();
}

TEST_F(ProtocolHandler, CloseTwiceForgetsTheChannelOnce) {
    ByteArrayInputStream in(nullptr, 0);
    CS_RCPtr<veltrane::TQPHandler*> handler(new veltrane::TQPHandler(m_root.get(), &in, &m_output, 0, 5));
    handler->createChannel();
    // This extra reference keeps the channel alive after close(), so the test can see that its
    // root was cleared.
    CS_RCPtr<CS_Channel*> channel = handler->getChannel();
    handler->close();
    EXPECT_FALSE(handler->getChannel());
    EXPECT_EQ(nullptr, handler->getConnection());
    EXPECT_FALSE(channel->getRoot());
    // A second close() finds the channel already gone and must change nothing.
    handler->close();
    EXPECT_FALSE(handler->getChannel());
    EXPECT_THROW(handler->run(), veltrane::Exception);
}

TEST_F(ProtocolHandler, ChannelOutlivesTheHandlerWithoutTouchingFreedStreams) {
    ByteArrayInputStream in(nullptr, 0);
    CS_RCPtr<CS_ConnectionChannel*> channel;
    {
        // The block holds the only counted pointer to the handler, so leaving it destroys the
        // handler while the channel lives on through the outer pointer.
        CS_RCPtr<veltrane::TQPHandler*> handler(new BufferedHandler(m_root.get(), &in, &m_output));
        handler->createChannel();
        channel = handler->getConnectionChannel();
        channel->setPacketMode(CS_ConnectionChannel::kFramingOn);
    }
    // The handler and its buffered streams are gone; the channel is not.
    channel->writeByte(1);
    try {
        // The single byte written above goes through, and the missing output shows only here, as
        // error 3014. Reading fails with the same kind of exception.
        channel->flush();
        ADD_FAILURE() << "flush went through";
    } catch (const CS_Exception&) {
        EXPECT_EQ(3014, zvtest::FrameworkTestScope::lastError());
    }
    EXPECT_THROW(channel->readByte(), CS_Exception);
}

TEST_F(ProtocolHandler, BaseHandlerHasNoChannel) {
    // Supplies only the required run(), leaving getChannel() and unlockChannel() as the base has
    // them.
    struct Plain : veltrane::ProtocolHandler {
        using veltrane::ProtocolHandler::ProtocolHandler;
        void run() override {}
    };
    CS_RCPtr<Plain*> handler(new Plain(m_root.get(), nullptr, nullptr, 0x1000));
    zvtest::FrameworkTestScope::clearLastError();
    EXPECT_THROW(handler->getChannel(), CS_Exception);
    EXPECT_EQ(3022, zvtest::FrameworkTestScope::lastError());
    // With no channel to look after, the base answers true even for a null pointer, whereas
    // getChannel() throws with error 3022.
    EXPECT_TRUE(handler->unlockChannel(CS_RCPtr<CS_Channel*>()));
    EXPECT_EQ(0x1000u, handler->getOptions());
    handler->close();
    EXPECT_EQ(nullptr, handler->getConnection());
}

TEST_F(ProtocolHandler, NegotiatorCopiesOfferAndMakesHandler) {
    CS_RCPtr<TestNegotiator*> negotiator(new TestNegotiator(0x2A01));
    CS_RCPtr<veltrane::ProtocolNegotiator*> copy = negotiator->clone();
    ASSERT_TRUE(copy);
    // Both sides are brought to the base pointer type, which shows that the clone is a separate
    // object.
    EXPECT_NE(static_cast<veltrane::ProtocolNegotiator*>(negotiator.get()), copy.get());
    EXPECT_EQ(0x2A01u, copy->getOptions());
    // The starting values 7 and 3 differ from the offer 0x2A01, so any write by the base
    // negotiateHello() would show.
    uint32_t options = 7;
    int16_t version = 3;
    uint8_t buffer[8] = {};
    copy->negotiateHello(buffer, nullptr, nullptr, 0x2A01, options, version);
    EXPECT_EQ(7u, options);
    EXPECT_EQ(3, version);
    CS_RCPtr<veltrane::ProtocolHandler*> handler =
        copy->negotiate(m_root.get(), nullptr, nullptr, nullptr, nullptr);
    ASSERT_TRUE(handler);
    // The options went from the first negotiator through its clone into the handler.
    EXPECT_EQ(0x2A01u, handler->getOptions());
    EXPECT_EQ(static_cast<CS_ComponentNode*>(m_root.get()), handler->getConnection());
}

}  // namespace
