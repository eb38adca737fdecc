/*
 * Stands in for an audio device by writing each call into a shared record that a test reads,
 * possibly from another thread. The outputs call add and addPiece, which change the lists under
 * the record's mutex and then wake the waiting tests. Control also runs the other way: the refusal
 * flag and the queued size set by a test decide what open and queuedBytes answer.
 */
#include "RecordingAudioOutput.h"

#include <algorithm>
#include <chrono>

namespace zvtest {

std::vector<std::string> AudioRecord::events() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_events;
}

std::vector<size_t> AudioRecord::pieces() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_pieces;
}

std::vector<uint8_t> AudioRecord::bytes() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bytes;
}

size_t AudioRecord::byteCount() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_bytes.size();
}

bool AudioRecord::waitForBytes(size_t count, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    // The condition is checked before sleeping, so bytes that arrived earlier count, and a
    // spurious wake-up doesn't end the wait.
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_bytes.size() >= count; });
}

bool AudioRecord::waitForEvent(const std::string& event, uint32_t timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        // An old occurrence also matches; to wait for a second "start", call clear first.
        return std::find(m_events.begin(), m_events.end(), event) != m_events.end();
    });
}

// Leaves the refusal flag and the queued size as they were, so a test's settings outlive a clear.
void AudioRecord::clear() {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_events.clear();
    m_pieces.clear();
    m_bytes.clear();
}

void AudioRecord::setRefuseOpen(bool refuse) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_refuseOpen = refuse;
}

void AudioRecord::setQueued(size_t bytes) {
    std::lock_guard<std::mutex> guard(m_mutex);
    m_queued = bytes;
}

void AudioRecord::add(const std::string& event) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_events.push_back(event);
    }
    // Notified after the lock is released, so a woken waiter can take the mutex at once.
    m_changed.notify_all();
}

void AudioRecord::addPiece(const uint8_t* bytes, size_t length) {
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        // Event, piece and bytes change under one lock, so a reader never sees the event "enqueue
        // 512" without its 512 bytes.
        m_events.push_back("enqueue " + std::to_string(length));
        m_pieces.push_back(length);
        m_bytes.insert(m_bytes.end(), bytes, bytes + length);
    }
    m_changed.notify_all();
}

bool AudioRecord::refusesOpen() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_refuseOpen;
}

size_t AudioRecord::queued() const {
    std::lock_guard<std::mutex> guard(m_mutex);
    return m_queued;
}

RecordingAudioOutput::RecordingAudioOutput(std::shared_ptr<AudioRecord> record)
    : m_record(std::move(record)) {}

RecordingAudioOutput::~RecordingAudioOutput() {
    // An output whose open was refused, or never called, leaves no "close" behind.
    if (m_open) m_record->add("close");
}

bool RecordingAudioOutput::open(uint32_t rate, uint16_t channels) {
    if (m_record->refusesOpen()) return false;
    m_open = true;
    m_record->add("open " + std::to_string(rate) + " " + std::to_string(channels));
    return true;
}

bool RecordingAudioOutput::start() {
    m_record->add("start");
    return true;
}

void RecordingAudioOutput::stop() { m_record->add("stop"); }

bool RecordingAudioOutput::enqueue(const uint8_t* bytes, size_t length) {
    m_record->addPiece(bytes, length);
    return true;
}

size_t RecordingAudioOutput::queuedBytes() { return m_record->queued(); }

AudioOutputFactory RecordingAudioOutput::factory(std::shared_ptr<AudioRecord> record) {
    // The lambda keeps its own shared_ptr, so the record lives as long as the factory or an output
    // made by it.
    return [record] { return std::unique_ptr<AudioOutput>(new RecordingAudioOutput(record)); };
}

}  // namespace zvtest
