/*
 * Packs bits into bytes, either in storage of its own or in a caller's. Single-bit access goes
 * through a range check, so bad indexes do nothing, while ranges are cut first and then changed
 * with byte masks and memset. An empty vector has null storage and zero bits, and the methods rely
 * on the bit count to stay away from that pointer.
 */
#include "BooleanVector.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Masks of bit p, of bit p and all above it, of bit p and all below it.
inline uint8_t bitMask(int p) { return static_cast<uint8_t>(1u << p); }
// The casts drop what is shifted out of the byte: fromMask(3) is 0xF8 and uptoMask(3) is 0x0F.
inline uint8_t fromMask(int p) { return static_cast<uint8_t>(0xFFu << p); }
inline uint8_t uptoMask(int p) { return static_cast<uint8_t>((2u << p) - 1); }

}  // namespace

// The old content is released first, so a failed allocation leaves an empty vector and not the
// previous one.
bool BooleanVector::init(int64_t bits, bool initial) {
    release();
    if (bits < 1) return true;
    // Rounds up to whole bytes: 10 bits need 17 / 8 = 2 bytes. The 6 spare bits are filled too,
    // but lie outside the index range.
    const int64_t bytes = (bits + 7) / 8;
    auto* storage = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes)));
    if (!storage) return false;
    std::memset(storage, initial ? 0xFF : 0, static_cast<size_t>(bytes));
    m_storage = storage;
    m_bits = bits;
    m_bytes = bytes;
    m_owns = true;
    return true;
}

// The bits already in the storage are kept as the vector's content. The caller's storage must
// outlive its use here, as release only forgets it.
void BooleanVector::init(uint8_t* storage, int64_t bits) {
    release();
    if (!storage || bits < 1) return;
    m_storage = storage;
    m_bits = bits;
    m_bytes = (bits + 7) / 8;
    m_owns = false;
}

void BooleanVector::release() {
    if (m_owns) std::free(m_storage);
    m_storage = nullptr;
    m_bits = 0;
    m_bytes = 0;
    m_owns = false;
}

void BooleanVector::setBit(int64_t i) {
    if (inRange(i)) m_storage[i / 8] |= bitMask(static_cast<int>(i % 8));
}

void BooleanVector::clearBit(int64_t i) {
    if (inRange(i)) m_storage[i / 8] &= static_cast<uint8_t>(~bitMask(static_cast<int>(i % 8)));
}

bool BooleanVector::testBit(int64_t i) const {
    return inRange(i) && (m_storage[i / 8] & bitMask(static_cast<int>(i % 8))) != 0;
}

void BooleanVector::changeRange(int64_t first, int64_t last, bool set) {
    first = std::max<int64_t>(first, 0);
    // For an empty vector last becomes -1, so the next test returns before null storage is
    // touched.
    last = std::min<int64_t>(last, m_bits - 1);
    if (first > last) return;
    const int64_t firstByte = first / 8, lastByte = last / 8;
    auto apply = [&](int64_t byte, uint8_t mask) {
        if (set)
            m_storage[byte] |= mask;
        else
            m_storage[byte] &= static_cast<uint8_t>(~mask);
    };
    const int p = static_cast<int>(first % 8), q = static_cast<int>(last % 8);
    // Within one byte both masks apply at once: bits 2 to 4 give 0xFC & 0x1F = 0x1C.
    if (firstByte == lastByte) {
        apply(firstByte, static_cast<uint8_t>(fromMask(p) & uptoMask(q)));
        return;
    }
    // Across bytes the ends are masked and the bytes between filled whole. For bits 5 to 18, byte
    // 0 gets mask 0xE0, byte 1 is filled and byte 2 gets mask 0x07.
    apply(firstByte, fromMask(p));
    if (lastByte - firstByte > 1)
        std::memset(m_storage + firstByte + 1, set ? 0xFF : 0, static_cast<size_t>(lastByte - firstByte - 1));
    apply(lastByte, uptoMask(q));
}

void BooleanVector::setRange(int64_t first, int64_t last) { changeRange(first, last, true); }

void BooleanVector::clearRange(int64_t first, int64_t last) { changeRange(first, last, false); }

// Bits past the end read as 0, and a longer range is cut to its first 64 bits. Bits 4 to 7 of a
// byte 0xA0 give 10, since bits 5 and 7 move to places 1 and 3.
uint64_t BooleanVector::getBits(int64_t first, int64_t last) const {
    if (first < 0 || last < first) return 0;
    last = std::min(last, first + 63);
    uint64_t value = 0;
    for (int64_t i = first; i <= last; ++i)
        if (testBit(i)) value |= uint64_t{1} << (i - first);
    return value;
}

void BooleanVector::setBits(int64_t first, int64_t last, uint64_t value) {
    if (first < 0 || last < first) return;
    last = std::min(last, first + 63);
    for (int64_t i = first; i <= last; ++i) {
        if ((value >> (i - first)) & 1)
            setBit(i);
        else
            clearBit(i);
    }
}

void BooleanVector::clearAll() {
    if (m_storage) std::memset(m_storage, 0, static_cast<size_t>(m_bytes));
}

void BooleanVector::copyFrom(const BooleanVector& other) {
    if (&other == this) return;
    const int64_t bits = std::min(m_bits, other.m_bits);
    const int64_t whole = bits / 8;
    if (whole > 0) std::memcpy(m_storage, other.m_storage, static_cast<size_t>(whole));
    // The last partial byte goes bit by bit so that this vector's later bits survive: with 12
    // common bits, one byte is copied whole and bits 8 to 11 singly.
    for (int64_t i = whole * 8; i < bits; ++i) {
        if (other.testBit(i))
            setBit(i);
        else
            clearBit(i);
    }
}

BooleanVector* BooleanVector::clone() const {
    auto* copy = new (std::nothrow) BooleanVector;
    if (!copy) return nullptr;
    // An empty vector has no storage to copy, so its clone stays empty too.
    if (m_bits > 0) {
        if (!copy->init(m_bits, false)) {
            delete copy;
            return nullptr;
        }
        std::memcpy(copy->m_storage, m_storage, static_cast<size_t>(m_bytes));
    }
    return copy;
}

std::string BooleanVector::toString() const {
    std::string text(static_cast<size_t>(m_bits), '0');
    for (int64_t i = 0; i < m_bits; ++i)
        if (testBit(i)) text[static_cast<size_t>(i)] = '1';
    return text;
}

int64_t BooleanVector::nextSetBit(int64_t from) const {
    for (int64_t i = std::max<int64_t>(from, 0); i < m_bits; ++i) {
        // Adding 7 here and 1 in the loop header lands on the next byte's first bit; past the last
        // byte this ends the loop.
        if (i % 8 == 0 && m_storage[i / 8] == 0) {
            i += 7;  // skip a clear byte
            continue;
        }
        if (testBit(i)) return i;
    }
    return -1;
}

int64_t BooleanVector::nextClearBit(int64_t from) const {
    for (int64_t i = std::max<int64_t>(from, 0); i < m_bits; ++i) {
        // Only a byte wholly inside the vector is skipped. With 10 bits, bits 8 and 9 are tested
        // one by one, whatever the spare bits hold.
        if (i % 8 == 0 && m_storage[i / 8] == 0xFF && i + 8 <= m_bits) {
            i += 7;  // skip a full byte
            continue;
        }
        if (!testBit(i)) return i;
    }
    return -1;
}
