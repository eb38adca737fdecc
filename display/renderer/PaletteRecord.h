#pragma once

#include <cstdint>
#include <memory>

// The colours the host sets for indexed pixel transfers, and three values it
// sends along that only it interprets.
class PaletteRecord {
public:
    // Grows the entries to start + count when they are fewer; false only when
    // growing fails (then nothing changes).
    bool setEntries(uint64_t count, const uint32_t* colours, uint64_t start);
    // Empties the entries and keeps the values.
    void setParameters(int64_t a, int64_t b, int64_t c);

    uint64_t getEntryCount() const { return count_; }
    const uint32_t* getEntries() const { return entries_.get(); }
    int64_t getParameter(int i) const { return params_[i]; }

private:
    int64_t params_[3] = {0, 0, 0};
    uint64_t count_ = 0;
    std::unique_ptr<uint32_t[]> entries_;
};
