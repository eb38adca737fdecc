#include "TestSessionScript.h"

#include <openssl/bn.h>

#include <cstdio>
#include <vector>

#include "CS_Channel.h"
#include "CS_InRequest.h"
#include "CS_OutRequest.h"
#include "CS_Version.h"
#include "RSAKeyGen.h"
#include "TestHostTree.h"
#include "TestSessionHost.h"

namespace zvtest {

namespace {

constexpr CS_RequestId kConnect = 4;
constexpr uint32_t kReplyMs = 20000;
// Largest log file the script takes back.
constexpr int32_t kMaxLogBytes = 1 << 20;

std::string narrow(const wchar_t* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text);
    return out;
}

std::string optional(CS_InRequest& reply, CS_Channel& channel) {
    if (!channel.readBoolean()) return "-";
    return narrow(reply.readString());
}

std::string hexWord(uint64_t value) {
    char text[32];
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(value));
    return text;
}

// One request of the script: the arguments are written by fill, the reply is
// read by read (on the same channel) and described as a line.
template <typename Fill, typename Read>
std::string ask(CS_Component& half, CS_RequestId id, Fill fill, Read read) {
    CS_OutRequest out(CS_RCPtr<CS_ComponentNode*>(&half), id);
    CS_RCPtr<CS_Channel*> channel = out.getChannel();
    fill(*channel.get());
    CS_InRequest reply(out);
    out.waitForReply(reply, kReplyMs);
    std::string line = read(reply, *channel.get());
    reply.end();
    out.end();
    return line;
}

auto noArguments = [](CS_Channel&) {};

// A reply of a known size, as hex.
auto rawBytes(size_t count) {
    return [count](CS_InRequest&, CS_Channel& channel) {
        std::vector<uint8_t> bytes(count);
        channel.readFully(bytes.data(), 0, static_cast<int32_t>(count));
        return toHex(bytes);
    };
}

auto blob(std::vector<uint8_t> bytes) {
    return [bytes](CS_Channel& channel) {
        channel.writeInt(static_cast<int32_t>(bytes.size()));
        if (!bytes.empty()) channel.write(bytes.data(), static_cast<int32_t>(bytes.size()));
    };
}

// Request 5 at revision 11 and above: server id, flags, connection time,
// reconnect id, session number.
void sessionStart(CS_Channel& channel) {
    channel.writeInt(1);
    channel.writeInt(2);
    channel.writeInt(1);
    channel.writeInt(0);
    channel.writeInt(1700000000);
    channel.writeInt(ScriptedSessionHost_s::kReconnectId);
    channel.writeInt(ScriptedSessionHost_s::kSessionNumber);
}

// Request 8 under a new 512-bit key; the reply is the version-9 record, whose
// session key the host decrypts.
std::string clientInformation(CS_Component& half) {
    RSAKeyGen generator;
    std::unique_ptr<RSASecretKey> key = generator.generateKeys(512);
    std::vector<uint8_t> modulus(static_cast<size_t>(BN_num_bytes(key->getModulus())));
    BN_bn2bin(key->getModulus(), modulus.data());
    std::vector<uint8_t> exponent(static_cast<size_t>(BN_num_bytes(key->getExponent())));
    BN_bn2bin(key->getExponent(), exponent.data());
    return ask(
        half, 8,
        [&](CS_Channel& channel) {
            channel.writeInt(0);
            channel.writeInt(9);
            channel.writeInt(static_cast<int32_t>(modulus.size()));
            channel.write(modulus.data(), static_cast<int32_t>(modulus.size()));
            channel.writeInt(static_cast<int32_t>(exponent.size()));
            channel.write(exponent.data(), static_cast<int32_t>(exponent.size()));
            channel.writeInt(0);   // keyboard value
            channel.writeByte(0);  // no bridge target
        },
        [&](CS_InRequest& reply, CS_Channel& channel) {
            std::string line;
            const int32_t version = channel.readInt();
            const uint32_t high = static_cast<uint32_t>(channel.readInt());
            const uint32_t low = static_cast<uint32_t>(channel.readInt());
            line += "version=" + std::to_string(version);
            line += " server=" + hexWord((static_cast<uint64_t>(high) << 32) | low);
            line += " target=" + optional(reply, channel);
            line += " flags=" + std::to_string(channel.readInt());
            const std::string computer = optional(reply, channel);
            line += std::string(" computer=") + (computer != "-" ? "yes" : "no");
            line += " locale=" + optional(reply, channel);
            optional(reply, channel);
            const std::string commandLine = optional(reply, channel);
            line += " second=" + optional(reply, channel);
            int32_t display[19];
            for (int32_t& value : display) value = channel.readInt();
            line += " size=" + std::to_string(display[2]);
            line += " displayflags=" + hexWord(static_cast<uint32_t>(display[15]));
            line += " windowflags=" + hexWord(static_cast<uint32_t>(display[16]));
            line += " level=" + std::to_string(display[17]);
            line += " caps=" + hexWord(static_cast<uint32_t>(display[18]));
            channel.readInt();  // the credential part's version
            line += " reconnect=" + std::to_string(channel.readInt());
            const int32_t length = channel.readInt();
            std::vector<uint8_t> encrypted(length > 0 && length <= 64 ? static_cast<size_t>(length) : 0);
            if (!encrypted.empty()) channel.readFully(encrypted.data(), 0, length);
            line += " keybytes=" + std::to_string(length);
            BigNumPtr cipher(BN_bin2bn(encrypted.data(), static_cast<int>(encrypted.size()), nullptr));
            BigNumPtr plain = key->decrypt(cipher.get());
            std::vector<uint8_t> sessionKey(16);
            BN_bn2binpad(plain.get(), sessionKey.data(), 16);
            std::string keyText = toHex(sessionKey);
            for (char& c : keyText)
                if (c == ' ') c = '.';
            line += " key=" + keyText;
            line += " number=" + std::to_string(channel.readInt());
            line += " authority=" + narrow(reply.readString());
            line += " credentials=" + optional(reply, channel);
            line += " zone=" + std::string(narrow(reply.readString()).empty() ? "empty" : "named");
            channel.readInt();
            reply.readString();
            for (int i = 0; i < 8; ++i) channel.readShort();
            channel.readInt();
            reply.readString();
            for (int i = 0; i < 8; ++i) channel.readShort();
            channel.readInt();
            channel.readInt();
            line += " client=";
            for (int i = 0; i < 4; ++i) line += (i ? "." : "") + std::to_string(channel.readInt());
            return line;
        });
}

std::string printers(CS_Component& half) {
    return ask(half, 9, noArguments, [](CS_InRequest& reply, CS_Channel& channel) {
        if (!channel.readBoolean()) return std::string("none");
        std::string line = "filled=" + std::to_string(channel.readByte());
        const std::string id = optional(reply, channel);
        line += " idlength=" + std::to_string(id.size());
        line += " os=" + optional(reply, channel);
        line += std::string(" computer=") + (optional(reply, channel) != "-" ? "yes" : "no");
        line += " default=" + optional(reply, channel);
        const int32_t count = channel.readInt();
        line += " count=" + std::to_string(count);
        for (int32_t i = 0; i < count && i < 64; ++i) {
            line += " [";
            for (int field = 0; field < 5; ++field) line += (field ? "|" : "") + optional(reply, channel);
            line += "]" + std::to_string(channel.readInt());
        }
        line += " file=" + std::to_string(channel.readInt());
        return line;
    });
}

std::string clientLogs(CS_Component& half) {
    return ask(half, 12, noArguments, [](CS_InRequest& reply, CS_Channel& channel) {
        const int32_t count = channel.readInt();
        std::string line = "count=" + std::to_string(count);
        for (int32_t i = 0; i < count && i < 64; ++i) {
            if (!channel.readBoolean()) {
                line += " unsent";
                continue;
            }
            const std::string name = narrow(reply.readString());
            const int32_t size = channel.readInt();
            std::vector<uint8_t> bytes(size > 0 && size <= kMaxLogBytes ? static_cast<size_t>(size) : 0);
            if (!bytes.empty()) channel.readFully(bytes.data(), 0, size);
            line += " " + name + ":" + std::string(bytes.begin(), bytes.end());
        }
        return line;
    });
}

}  // namespace

ScriptedSessionHost_s::ScriptedSessionHost_s(std::shared_ptr<HostRecord> record,
                                             std::shared_ptr<Progress> progress, std::string script)
    : m_record(std::move(record)), m_progress(std::move(progress)), m_script(std::move(script)) {}

ScriptedSessionHost_s::~ScriptedSessionHost_s() {
    if (!m_thread.joinable()) return;
    // The script's own last reference may end the half on the script's thread.
    if (m_thread.get_id() == std::this_thread::get_id()) {
        m_thread.detach();
    } else {
        m_thread.join();
    }
}

void ScriptedSessionHost_s::processRequest(CS_InRequest& request) {
    const CS_RequestId id = request.getRequestId();
    if (id >= 0x1000) {
        CS_Component::processRequest(request);
        return;
    }
    m_record->add(narrow(TestSessionHostClasses::kSessionHalf) + " " + std::to_string(id));
    request.end();
    if (id != kConnect || m_thread.joinable()) return;
    int connection = 0;
    {
        std::lock_guard<std::mutex> lock(m_progress->mutex);
        connection = ++m_progress->connections;
    }
    // The requests wait for their replies, which this reader thread delivers.
    m_thread = std::thread([this, connection] { run(connection); });
}

void ScriptedSessionHost_s::report(int connection, const std::string& what) {
    m_record->add("script " + std::to_string(connection) + " " + what);
}

void ScriptedSessionHost_s::run(int connection) {
    try {
        if (connection == 1) {
            firstConnection(connection);
        } else {
            reconnection(connection);
        }
    } catch (...) {
        report(connection, "failed");
    }
}

void ScriptedSessionHost_s::firstConnection(int c) {
    // The key is made while the client holds no reconnect id, so the host asks
    // for the client information before it starts the session.
    report(c, "8 " + clientInformation(*this));
    report(c, "5 " + ask(*this, 5, sessionStart, rawBytes(1)));
    report(c, "9 " + printers(*this));
    report(c, "7 " + ask(*this, 7, noArguments, rawBytes(5)));
    report(c, "6 " + ask(*this, 6, blob({0xAA, 0xBB, 0xCC}), rawBytes(1)));
    report(c, "7 " + ask(*this, 7, noArguments, rawBytes(5)));
    report(c, "10 " + ask(*this, 10, noArguments, rawBytes(1)));
    report(c, "7 " + ask(*this, 7, noArguments, rawBytes(5)));
    report(c, "6 " + ask(*this, 6, blob({}), rawBytes(4)));
    report(c, "6 " + ask(*this, 6, blob({0xDE, 0xAD, 0xBE, 0xEF}), rawBytes(1)));
    report(c, "13 " + ask(
                          *this, 13,
                          [](CS_Channel& channel) {
                              channel.writeByte(1);
                              channel.writeUTF(L"u");
                              channel.writeByte(1);
                              channel.writeUTF(L"127.0.0.1");
                              channel.writeInt(2);
                          },
                          rawBytes(1)));
    report(c, "12 " + clientLogs(*this));
    report(c, "29 " + ask(*this, 29, noArguments, rawBytes(2)));
    if (m_script == "reconnect") {
        report(c, "drop me");
        return;
    }
    report(c, "2 " + ask(
                         *this, 2,
                         [](CS_Channel& channel) {
                             channel.writeInt(102);
                             channel.writeByte(0);
                             channel.writeInt(0);
                         },
                         rawBytes(1)));
    // A host ends the connection once its close code is answered.
    report(c, "close me");
}

void ScriptedSessionHost_s::reconnection(int c) {
    report(c, "8 " + clientInformation(*this));
    report(c, "5 " + ask(*this, 5, sessionStart, rawBytes(1)));
    report(c, "7 " + ask(*this, 7, noArguments, rawBytes(6)));
    report(c, "2 " + ask(
                         *this, 2,
                         [](CS_Channel& channel) {
                             channel.writeInt(109);
                             channel.writeByte(0);
                             channel.writeInt(0);
                         },
                         rawBytes(1)));
    report(c, "close me");
}

ScriptedSessionHostClass::ScriptedSessionHostClass(std::shared_ptr<HostRecord> record, std::string script,
                                                   int16_t revision)
    : CS_Class(CS_Version(4, 0, revision, 0)), m_record(std::move(record)), m_script(std::move(script)) {}

CS_ComponentNode* ScriptedSessionHostClass::newInstance() {
    m_record->add("new " + narrow(TestSessionHostClasses::kSessionHalf));
    return new ScriptedSessionHost_s(m_record, m_progress, m_script);
}

bool ScriptedSessionHostClass::release(CS_ComponentNode* component) {
    if (component == nullptr) return false;
    delete component;
    return true;
}

}  // namespace zvtest
