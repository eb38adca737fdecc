#include "renderer/PaletteRecord.h"

#include <algorithm>
#include <new>

namespace {
// A palette never needs more entries than an index of 8 bits reaches many times
// over; the bound keeps a host count from asking for gigabytes.
constexpr uint64_t kMaxEntries = 1u << 20;
}  // namespace

bool PaletteRecord::setEntries(uint64_t count, const uint32_t* colours, uint64_t start) {
    if (count == 0) return true;
    if (!colours || start > kMaxEntries || count > kMaxEntries - start) return false;
    uint64_t need = start + count;
    if (need > count_) {
        std::unique_ptr<uint32_t[]> grown(new (std::nothrow) uint32_t[need]());
        if (!grown) return false;
        if (entries_) std::copy(entries_.get(), entries_.get() + count_, grown.get());
        entries_ = std::move(grown);
        count_ = need;
    }
    std::copy(colours, colours + count, entries_.get() + start);
    return true;
}

void PaletteRecord::setParameters(int64_t a, int64_t b, int64_t c) {
    entries_.reset();
    count_ = 0;
    params_[0] = a;
    params_[1] = b;
    params_[2] = c;
}
