// The certificate text parser over arbitrary text: it never crashes, never
// makes up text, and every row keeps the shape the viewer relies on.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "CertificateDlgMacSDL.h"
#include "CertificateRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) return 0;
    FILE* stream = fmemopen(const_cast<uint8_t*>(data), size, "r");
    if (stream == nullptr) return 0;
    const std::vector<CertificateRow> rows = parseCertificateText(stream);
    size_t total = 0;
    for (const CertificateRow& row : rows) {
        if (row.name.empty() || row.name.find('\n') != std::string::npos) std::abort();
        const char first = row.value.empty() ? 'x' : row.value.front();
        const char last = row.value.empty() ? 'x' : row.value.back();
        if (first == ' ' || first == '\t') std::abort();
        if (last == ' ' || last == '\t' || last == '\n') std::abort();
        total += row.name.size() + row.value.size();
    }
    if (total > size) std::abort();

    // The summary and table of the viewer over the same text.
    CertificateDlgMacSDL viewer;
    viewer.build(nullptr, stream);
    if (viewer.numberOfRows() != rows.size()) std::abort();
    for (size_t i = 0; i < viewer.numberOfRows(); ++i) {
        if (viewer.objectValue("Field", i).empty() || viewer.objectValue("Value", i).empty()) std::abort();
    }
    std::fclose(stream);
    return 0;
}
