// The client's side of the hello and of the key exchange, fed arbitrary host
// bytes. The first input byte chooses the target: even, the 8-byte hello answer
// (a second answer may follow for a second call); odd, the host's messages of the
// key exchange after the client has sent its public key. Short input runs into
// the hello's time-out, which the time scale shortens.
#include <cstddef>
#include <cstdint>

#include "ByteArrayInputStream.h"
#include "ByteArrayOutputStream.h"
#include "CS_RCPtr.h"
#include "TQPClientNegotiator.h"
#include "TQPKeyExchange.h"
#include "Throwable.h"
#include "TimeScale.h"
#include "VeltraneException.h"

namespace {

void hello(const uint8_t* data, size_t size) {
    ByteArrayInputStream input(data, static_cast<int32_t>(size));
    ByteArrayOutputStream output;
    CS_RCPtr<veltrane::TQPClientNegotiator*> negotiator(new veltrane::TQPClientNegotiator(0x3A01, nullptr));
    uint8_t reply[8];
    uint32_t options = 0;
    int16_t version = 0;
    for (int call = 0; call < 2; ++call) {
        try {
            negotiator->negotiateHello(reply, &input, &output, 0x3A01, options, version);
        } catch (const veltrane::Exception&) {
        } catch (const Throwable&) {
        }
    }
}

void keyExchange(const uint8_t* data, size_t size) {
    ByteArrayInputStream input(data, static_cast<int32_t>(size));
    ByteArrayOutputStream output;
    try {
        veltrane::TQPClientKeyExchange exchange(&input, &output, CS_RCPtr<CS_ProgramMonitor*>());
        exchange.sendPublicKey();
        exchange.receiveKeys();
        exchange.sendChallenge();
        exchange.answerHost();
    } catch (const veltrane::Exception&) {
    } catch (const Throwable&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool scaled = (veltrane::TimeScale::set(0.0002), true);
    (void)scaled;
    if (size < 1 || size > 4096) return 0;
    const bool exchange = (data[0] & 1) != 0;
    if (exchange) {
        keyExchange(data + 1, size - 1);
    } else {
        hello(data + 1, size - 1);
    }
    return 0;
}
