#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "UTL_String.h"
#include "printing/RawPrintPipe.h"

// One print job of the host, from its start request to its end request.
class ClientPrintJob {
public:
    enum Action : int32_t { kPrint = 1, kOpen = 2, kSave = 3 };
    enum Format : int32_t { kRawData = 1, kPdf = 3 };
    // The most job data collected for one job.
    static constexpr size_t kMaxData = size_t{1} << 30;

    ClientPrintJob() = default;
    ClientPrintJob(const ClientPrintJob&) = delete;
    ClientPrintJob& operator=(const ClientPrintJob&) = delete;

    // Room for count more bytes at the end of the data, growing the buffer
    // geometrically; null (and nothing changed) when the data would exceed kMaxData.
    uint8_t* extend(size_t count);
    // Takes back the last bytes that extend gave room for (a read that failed).
    void truncate(uint32_t length) {
        if (length < m_length) m_length = length;
    }
    // Drops the data and its buffer.
    void clearData();
    const uint8_t* data() const { return m_data.get(); }
    uint32_t length() const { return m_length; }
    size_t capacity() const { return m_capacity; }
    bool beginsWithPdfMark() const;

    UTL_String jobId;
    UTL_String target;
    UTL_String title;
    UTL_String additionalText;
    int32_t copies = 1;
    int32_t action = 0;
    int32_t option = 0;
    int32_t dataFormat = 0;
    int32_t streaming = 0;
    int32_t extraOption = 0;
    UTL_String extraText;
    int32_t timeLimit = 0;
    // The open print pipe of a raw job; none at first.
    std::unique_ptr<RawPrintPipe> rawPipe;
    // Set when the raw job lost data (no pipe, a failed write) or when its
    // collected data outgrew the limit: the job cannot end as printed.
    bool failed = false;

private:
    struct Free {
        void operator()(uint8_t* p) const;
    };
    // Grown with realloc: the C library can move large blocks without copying them.
    std::unique_ptr<uint8_t, Free> m_data;
    uint32_t m_length = 0;
    size_t m_capacity = 0;
};
