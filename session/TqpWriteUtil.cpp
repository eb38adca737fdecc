/*
 * Serialises the client's identity, display, sign-in, time-zone and printer records onto a
 * channel, field by field in a fixed order. For most records a version or type number decides
 * which fields go out, so a reader must know it to find where the next field starts.
 * writeClientInfo sends the widest record and embeds the display, credential and time-zone
 * records, choosing their layouts from its own version. It shares the credential part with
 * writeCredentials, and both prepare the encrypted key before the first byte. No state is kept
 * here between calls.
 */
#include "TqpWriteUtil.h"

#include <openssl/bn.h>

#include <cstdio>
#include <string>
#include <vector>

#include "CS_Channel.h"
#include "CS_Exception.h"
#include "CS_ProgramMonitor.h"
#include "CS_Situations.h"
#include "ClientPrintingEnvironment.h"
#include "DisplayCapabilities.h"
#include "RSAPublicKey.h"
#include "SessionParameters.h"
#include "TimeZoneInfo.h"

namespace {

constexpr uint32_t kPrinterModule = 0x81000000u;
constexpr uint32_t kFrameFlags = 0x40000008u;

[[noreturn]] void badVersion() {
    throw CS_Exception(TqpWriteUtil::kErrBadVersion, CS_RCPtr<CS_ProgramMonitor>());
}

void writeOptional(CS_Channel& channel, const std::wstring* text) {
    // The flag byte tells a missing string from an empty one: null sends 0 and stops, while a
    // pointer to an empty string sends 1 and then the text.
    channel.writeByte(text != nullptr ? 1 : 0);
    if (text != nullptr) channel.writeUTF(text->c_str());
}

// Folds empty into absent, so an empty text costs the single byte 0.
void writeOptionalNonEmpty(CS_Channel& channel, const std::wstring& text) {
    writeOptional(channel, text.empty() ? nullptr : &text);
}

void writeOptionalNonEmpty(CS_Channel& channel, const UTL_String& text) {
    channel.writeByte(text.isEmpty() ? 0 : 1);
    if (!text.isEmpty()) channel.writeUTF(text.getWideChars());
}

// Keeps the low 32 bits. A negative coordinate widened to 64 bits survives this: -1 becomes all
// ones, and its low half reads back as -1.
void writeLow32(CS_Channel& channel, uint64_t value) { channel.writeInt(static_cast<int32_t>(value)); }

std::string sessionKeyBytes(const SessionParameters& record) {
    std::string key = record.sessionKey;
    // Forces 16 bytes, because the unencrypted path writes exactly that many from this buffer: a
    // 10-byte key gains six zero bytes, a 20-byte key loses its last four.
    key.resize(16, '\0');
    return key;
}

// The key as a big-endian number raised to the host's exponent, in as few bytes as hold it.
std::vector<uint8_t> encryptKey(const std::string& key, const RSAPublicKey& hostKey) {
    BigNumPtr number(
        BN_bin2bn(reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()), nullptr));
    if (!number) throw std::bad_alloc();
    BigNumPtr encrypted = hostKey.encrypt(number.get());
    // BN_num_bytes leaves out leading zero bytes, so the length varies with the value: 0x0001FF
    // takes 2 bytes.
    std::vector<uint8_t> out(static_cast<size_t>(BN_num_bytes(encrypted.get())));
    if (!out.empty()) BN_bn2bin(encrypted.get(), out.data());
    return out;
}

// From version 2 this part opens with its own version number, even inside writeClientInfo, which
// has already sent one at its head. When keyed is true for those versions, the caller must have
// filled encrypted.
void writeCredentialPart(CS_Channel& channel, const SessionParameters& record, int32_t version, bool keyed,
                         const std::vector<uint8_t>& encrypted) {
    if (version >= 2) {
        channel.writeInt(version);
        channel.writeInt(record.reconnectId);
        if (keyed) {
            // The encrypted key varies in length and needs a count in front; the plain key is a
            // fixed 16 bytes and goes without one.
            channel.writeInt(static_cast<int32_t>(encrypted.size()));
            channel.write(encrypted.data(), static_cast<int32_t>(encrypted.size()));
        } else {
            const std::string key = sessionKeyBytes(record);
            channel.write(reinterpret_cast<const uint8_t*>(key.data()), 16);
        }
    }
    // Up to version 8 the low 32 bits of serverId go here; for version 9 writeClientInfo sends
    // both halves near its start.
    if (version <= 8) channel.writeInt(static_cast<int32_t>(record.serverId));
    channel.writeInt(record.sessionNumber);
    channel.writeUTF(record.authority.c_str());
    writeOptional(channel, record.credentials.get());
}

}  // namespace

// Newer versions put their fields in the middle of the record, so the order of these tests is part
// of the layout. Version 6 without a host key sends 6, the two locales, the two texts and display
// type 2, then the credential part with its own 6 and the 16 key bytes, then time-zone type 2 and
// the client version numbers.
void TqpWriteUtil::writeClientInfo(CS_Channel& channel, const SessionParameters& record, int32_t version,
                                   const RSAPublicKey* hostKey) {
    if (version < 1 || version > 9) badVersion();
    // The encrypted key is made before anything is written, so a refused key leaves no bytes.
    std::vector<uint8_t> encrypted;
    if (version >= 2 && hostKey != nullptr) encrypted = encryptKey(sessionKeyBytes(record), *hostKey);
    if (version >= 2) channel.writeInt(version);
    if (version == 9) {
        // High half first: a serverId of 0x0000000500000007 goes out as 5, then 7.
        channel.writeInt(static_cast<int32_t>(record.serverId >> 32));
        channel.writeInt(static_cast<int32_t>(record.serverId));
    }
    if (version >= 8) {
        writeOptionalNonEmpty(channel, record.bridgeTargetName);
        channel.writeInt(static_cast<int32_t>(record.sessionFlags));
    }
    if (version >= 7) writeOptional(channel, record.computerName.get());
    if (version >= 3) {
        writeOptionalNonEmpty(channel, record.secondLocale);
        writeOptionalNonEmpty(channel, record.firstLocale);
    }
    // These two pass addresses that cannot be null, so their flag byte is 1 even for an empty
    // text.
    writeOptional(channel, &record.commandLine);
    writeOptional(channel, &record.secondText);
    writeDisplayInfo(channel, record.displayCapabilities, version >= 5 ? 2 : 1);
    writeCredentialPart(channel, record, version, hostKey != nullptr, encrypted);
    writeTimeZoneInfo(channel, record.timeZone, version >= 6 ? 2 : 1);
    for (int32_t part : record.clientVersion) channel.writeInt(part);
}

void TqpWriteUtil::writeDisplayInfo(CS_Channel& channel, const DisplayCapabilities& part, int32_t type) {
    if (type != 1 && type != 2) badVersion();
    // Type 2 puts two more integers in front; everything after them is the same for both types.
    if (type == 2) {
        channel.writeInt(part.extra1);
        channel.writeInt(part.extra2);
    }
    channel.writeInt(part.recordSize);
    channel.writeInt(part.md5Upper);
    channel.writeInt(part.md5Lower);
    channel.writeInt(part.displayWidth);
    channel.writeInt(part.displayHeight);
    writeLow32(channel, static_cast<uint64_t>(part.usableLeft));
    writeLow32(channel, static_cast<uint64_t>(part.usableTop));
    writeLow32(channel, static_cast<uint64_t>(part.usableRight));
    writeLow32(channel, static_cast<uint64_t>(part.usableBottom));
    for (uint64_t reserved : part.reserved) writeLow32(channel, reserved);
    writeLow32(channel, part.displayFlags);
    writeLow32(channel, part.windowFlags);
    writeLow32(channel, part.capabilityLevel);
    writeLow32(channel, part.capabilityFlags);
}

void TqpWriteUtil::writeCredentials(CS_Channel& channel, const SessionParameters& record, int32_t version,
                                    const RSAPublicKey* hostKey) {
    if (version < 1 || version > 9) badVersion();
    std::vector<uint8_t> encrypted;
    if (version >= 2 && hostKey != nullptr) encrypted = encryptKey(sessionKeyBytes(record), *hostKey);
    writeCredentialPart(channel, record, version, hostKey != nullptr, encrypted);
}

void TqpWriteUtil::writeTimeZoneInfo(CS_Channel& channel, const TimeZoneInfo& part, int32_t type) {
    if (type != 1 && type != 2) badVersion();
    // The Windows zone name leads in type 2 only. The 64-bit biases and zone id are cut to 32 bits
    // below, and each date goes out as eight shorts.
    if (type == 2) channel.writeUTF(part.windowsZoneName.c_str());
    channel.writeInt(static_cast<int32_t>(part.bias));
    channel.writeUTF(part.standardName.c_str());
    for (uint16_t v : part.standardDate) channel.writeShort(v);
    channel.writeInt(static_cast<int32_t>(part.standardBias));
    channel.writeUTF(part.daylightName.c_str());
    for (uint16_t v : part.daylightDate) channel.writeShort(v);
    channel.writeInt(static_cast<int32_t>(part.daylightBias));
    channel.writeInt(static_cast<int32_t>(part.zoneId));
}

// Wraps writePrinterData so that a failure is reported before it travels on. The bare throw keeps
// the original exception object and its type; nothing here takes back bytes already written.
void TqpWriteUtil::WriteClientPrinterData(CS_Channel& channel, const ClientPrintingEnvironment* environment) {
    try {
        writePrinterData(channel, environment);
    } catch (const CS_Exception& e) {
        CS_RCPtr<CS_ProgramMonitor> monitor = e.record(10, kPrinterModule);
        if (monitor)
            monitor->message(kFrameFlags, kPrinterModule,
                             L"Stack Trace: TqpWriteUtil - WriteClientPrinterData()");
        throw;
    } catch (...) {
        // An exception of another type has no record method to call, so the situation is posted to
        // the process monitor directly. Without a monitor only the rethrow remains.
        CS_RCPtr<CS_ProgramMonitor> monitor = CS_ProgramMonitor::getProcessMonitor();
        if (monitor) {
            monitor->respondToSituation(10, kPrinterModule, CS_ERR_UNKNOWN_EXCEPTION);
            monitor->message(kFrameFlags, kPrinterModule,
                             L"Stack Trace: TqpWriteUtil - WriteClientPrinterData()");
        }
        throw;
    }
}

void TqpWriteUtil::writePrinterData(CS_Channel& channel, const ClientPrintingEnvironment* environment) {
    channel.writeByte(environment != nullptr ? 1 : 0);
    if (environment == nullptr) return;
    channel.writeByte(static_cast<int32_t>(environment->filled & 0xFF));
    writeOptionalNonEmpty(channel, environment->clientId);
    writeOptionalNonEmpty(channel, environment->osName);
    writeOptionalNonEmpty(channel, environment->computerName);
    writeOptionalNonEmpty(channel, environment->defaultPrinterName);
    // The count comes from its own field while the loop walks the container, so the two must
    // agree, or a reader relying on the count loses its place.
    channel.writeInt(environment->printerCount);
    for (const auto& entry : environment->printers) {
        // The pointer is dereferenced untested, so the container must hold no null printer.
        const ClientPrinter& printer = *entry.second;
        writeOptionalNonEmpty(channel, printer.name);
        writeOptionalNonEmpty(channel, printer.driverName);
        writeOptionalNonEmpty(channel, printer.sixthString);
        writeOptionalNonEmpty(channel, printer.printProcessor);
        writeOptionalNonEmpty(channel, printer.dataType);
        channel.writeInt(1);
    }
    // This client never names a printer data file.
    channel.writeInt(0);
}
