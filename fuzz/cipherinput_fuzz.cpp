// CipherInputStream over arbitrary bytes with a fixed DES-CBC key. The first input byte
// chooses the form of the rest: odd means plaintext frames that are encrypted here first
// (so the fuzzer controls the length words), even means ciphertext as it would arrive.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "ByteArrayInputStream.h"
#include "CBCCipher.h"
#include "CipherInputStream.h"
#include "DES.h"
#include "Throwable.h"

namespace {
const uint64_t kKey = 0x0123456789ABCDEFull;
const uint8_t kIv[8] = {0x12, 0x34, 0x56, 0x78, 0x90, 0xAB, 0xCD, 0xEF};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > (1u << 20)) return 0;
    const bool plaintext = (data[0] & 1) != 0;
    const uint8_t ops = data[0];
    ++data;
    --size;

    DES des(kKey);
    std::vector<uint8_t> wire(data, data + size);
    if (plaintext && size > 0) {
        CBCCipher writer(des, kIv);
        int32_t length = 0;
        std::unique_ptr<uint8_t[]> encrypted = writer.encrypt(data, 0, static_cast<int32_t>(size), length);
        wire.assign(encrypted.get(), encrypted.get() + length);
    }

    CBCCipher reader(des, kIv);
    ByteArrayInputStream source(wire.data(), static_cast<int32_t>(wire.size()));
    CipherInputStream in(&source, reader);
    uint8_t buffer[300];
    try {
        for (unsigned step = 0; step < 100000; ++step) {
            switch (((ops >> 1) + step) % 4) {
                case 0:
                    in.read();
                    break;
                case 1:
                    if (in.read(buffer, 0, static_cast<int32_t>(1 + step % sizeof buffer)) < 0) return 0;
                    break;
                case 2:
                    in.skip(static_cast<int32_t>(step * 37));
                    break;
                default:
                    if (in.available() < 0) __builtin_trap();
                    in.read(buffer, 5, 7);
                    break;
            }
        }
    } catch (const Throwable&) {
    }
    return 0;
}
