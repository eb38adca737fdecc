#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/AudioOutput.h"

namespace zvtest {

// What the outputs of one factory saw, from any thread: their events in order
// ("open 44100 2", "start", "stop", "close"), every enqueued piece and the
// played bytes. A test may refuse opens or report a full queue.
class AudioRecord {
public:
    std::vector<std::string> events() const;
    std::vector<size_t> pieces() const;
    std::vector<uint8_t> bytes() const;
    size_t byteCount() const;
    // Waits until at least count bytes were enqueued; false after timeoutMs.
    bool waitForBytes(size_t count, uint32_t timeoutMs) const;
    // Waits until the event appears; false after timeoutMs.
    bool waitForEvent(const std::string& event, uint32_t timeoutMs) const;
    void clear();

    void setRefuseOpen(bool refuse);
    // What queuedBytes answers (0: everything plays at once).
    void setQueued(size_t bytes);

    // For the outputs.
    void add(const std::string& event);
    void addPiece(const uint8_t* bytes, size_t length);
    bool refusesOpen() const;
    size_t queued() const;

private:
    mutable std::mutex m_mutex;
    mutable std::condition_variable m_changed;
    std::vector<std::string> m_events;
    std::vector<size_t> m_pieces;
    std::vector<uint8_t> m_bytes;
    bool m_refuseOpen = false;
    size_t m_queued = 0;
};

// An output that plays nothing and writes everything into its record.
class RecordingAudioOutput : public AudioOutput {
public:
    explicit RecordingAudioOutput(std::shared_ptr<AudioRecord> record);
    ~RecordingAudioOutput() override;

    bool open(uint32_t rate, uint16_t channels) override;
    bool start() override;
    void stop() override;
    bool enqueue(const uint8_t* bytes, size_t length) override;
    size_t queuedBytes() override;

    static AudioOutputFactory factory(std::shared_ptr<AudioRecord> record);

private:
    std::shared_ptr<AudioRecord> m_record;
    bool m_open = false;
};

}  // namespace zvtest
