#pragma once

#include <cstdint>

class CS_Channel;
class ClientPrintingEnvironment;
class RSAPublicKey;
struct DisplayCapabilities;
struct SessionParameters;
struct TimeZoneInfo;

// Writes the records that tell the host who and what the client is. Every
// writer checks its version or type before it writes a byte: a value out of
// range throws CS_Exception 11129 and leaves the channel untouched.
class TqpWriteUtil {
public:
    enum : int { kErrBadVersion = 11129 };

    // Versions 1 to 9. Without a host key the session key travels as its 16 bytes.
    static void writeClientInfo(CS_Channel& channel, const SessionParameters& record, int32_t version,
                                const RSAPublicKey* hostKey);
    static void writeDisplayInfo(CS_Channel& channel, const DisplayCapabilities& part, int32_t type);
    static void writeCredentials(CS_Channel& channel, const SessionParameters& record, int32_t version,
                                 const RSAPublicKey* hostKey);
    static void writeTimeZoneInfo(CS_Channel& channel, const TimeZoneInfo& part, int32_t type);
    // Absent environment: the boolean false alone.
    static void WriteClientPrinterData(CS_Channel& channel, const ClientPrintingEnvironment* environment);

private:
    static void writePrinterData(CS_Channel& channel, const ClientPrintingEnvironment* environment);
};
