#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "clipboard/ClipboardPasteboard.h"

namespace zvtest {

// A desktop clipboard in memory: a user "copies" with copyString/copyImage,
// which raises the change count as a desktop does.
class FakePasteboard : public ClipboardPasteboard {
public:
    void copyString(const std::string& utf8);
    void copyImage(const ClipboardPixels& pixels);

    int64_t changeCount() override;
    std::optional<std::string> readString() override;
    std::optional<ClipboardPixels> readImage() override;
    int64_t clear() override;
    bool writeString(const std::string& utf8) override;
    bool writeImage(const ClipboardPixels& pixels) override;

    std::optional<std::string> string();
    std::optional<ClipboardPixels> image();
    int clears() const { return m_clears.load(); }
    int polls() const { return m_polls.load(); }

private:
    std::mutex m_mutex;
    int64_t m_count = 0;
    std::optional<std::string> m_string;
    std::optional<ClipboardPixels> m_image;
    std::atomic<int> m_clears{0};
    std::atomic<int> m_polls{0};
};

}  // namespace zvtest
