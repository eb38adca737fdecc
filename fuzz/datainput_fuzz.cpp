// DataInputStream decoding compact integers, 64-bit values, shorts and UTF strings from
// arbitrary bytes. The first byte of each step chooses the reader.
#include <cstddef>
#include <cstdint>

#include "ByteArrayInputStream.h"
#include "DataInputStream.h"
#include "Throwable.h"
#include "UTL_Exception.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > 1 << 20) return 0;
    ByteArrayInputStream base(data, static_cast<int32_t>(size));
    DataInputStream in(&base);
    wchar_t small[16];
    uint8_t block[64];
    for (int step = 0; step < 4096; ++step) {
        // The choice byte comes from the same stream as the values, so the readers and their data
        // interleave. A negative result means the end of input; otherwise the 4096 steps bound the
        // loop.
        int32_t op = in.read();
        if (op < 0) break;
        try {
            switch (op % 10) {
                case 0:
                    in.readCompactInt();
                    break;
                case 1:
                    in.readCompactLong();
                    break;
                case 2:
                    in.freeUTF(in.readUTF());
                    break;
                case 3:
                    // For a byte value the shift gives 0 to 15, so the size passed is 1 to 16 and
                    // never exceeds small: 243 selects this case and passes 16.
                    in.readUTF(small, 1 + (op >> 4));
                    break;
                case 4:
                    in.readShort();
                    break;
                case 5:
                    in.readUnsignedShort();
                    break;
                case 6:
                    in.readBoolean();
                    break;
                case 7:
                    in.readUTFString();
                    break;
                case 8:
                    // The length is at most 63, so it fits in block; 128 selects this case with
                    // length 0, and 188 with length 60.
                    in.readFully(block, 0, op % 64);
                    break;
                case 9:
                    in.skip(op % 7);
                    break;
            }
        } catch (const Throwable&) {
        } catch (const UTL_Exception&) {
        }
        // Checked after failed reads as well, since the exceptions are caught inside the loop and
        // decoding goes on from wherever the stream stopped.
        if (in.getCount() > static_cast<int32_t>(size)) __builtin_trap();  // counted more than exists
    }
    return 0;
}
