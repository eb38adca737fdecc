#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "AbstractgfxBackingStore.h"
#include "DisplayInformation.h"
#include "DisplayObjectTables.h"
#include "DisplaySessionAccess.h"
#include "RecordingDisplayTables.h"

namespace zvtest {

// Fixed answers for every session number.
class FixedDisplaySession : public DisplaySessionAccess {
public:
    std::atomic<bool> seamless{false};
    std::atomic<bool> multiMonitor{true};
    std::atomic<bool> hasSession{true};
    DisplayRect bounds{0, 0, 1280, 800};
    std::atomic<int32_t> dcptSize{10};
    std::atomic<int32_t> keyboardMode{0};
    std::atomic<int32_t> keyboardModeSet{-1000};
    std::wstring layoutText = L"de-CH";
    std::atomic<int> monitorUpdates{0};

    bool isSeamless(int32_t) override { return seamless; }
    bool isMultiMonitor(int32_t) override { return multiMonitor; }
    bool getDisplayBounds(int32_t, DisplayRect& out) override;
    void updateMonitors(int32_t) override { ++monitorUpdates; }
    int32_t getDcptSize(int32_t) override { return hasSession ? dcptSize.load() : 0; }
    int32_t getKeyboardMode(int32_t) override { return keyboardMode; }
    void setKeyboardMode(int32_t mode, int32_t) override { keyboardModeSet = mode; }
    bool getLayoutText(int32_t, std::wstring& text) override;
};

// A fixed set of screens.
class FixedDisplayInformation : public DisplayInformation {
public:
    std::mutex mutex;
    std::vector<Bounds> displays{Bounds{0, 0, 1920, 1080}};
    bool usableKnown = true;
    Bounds usable{0, 25, 1920, 1055};
    int32_t countOverride = 0;  // non-zero: answered as the display count
    std::atomic<bool> capsLock{false};
    std::atomic<int> inputServiced{0};

    int32_t getNumVideoDisplays() override;
    bool getDisplayBounds(int32_t index, Bounds& bounds) override;
    bool getDisplayUsableBounds(int32_t index, Bounds& bounds) override;
    bool isCapsLockOn() override { return capsLock; }
    void serviceInput() override { ++inputServiced; }
};

// A backing store that writes its calls into the journal.
class RecordingBackingStore : public AbstractgfxBackingStore {
public:
    explicit RecordingBackingStore(std::shared_ptr<DisplayCallJournal> journal)
        : m_journal(std::move(journal)) {}
    bool create(int32_t width, int32_t height, int32_t sessionId, bool allocate) override;
    bool hasPixels() override { return m_width > 0; }
    int32_t getWidth() override { return m_width; }
    int32_t getHeight() override { return m_height; }
    void present() override;

private:
    std::shared_ptr<DisplayCallJournal> m_journal;
    int32_t m_width = 0;
    int32_t m_height = 0;
};

// The display side's surroundings for one test: fixed session answers and
// screens, recording object tables and backing stores, and a clock the test
// steps. Everything is put back when the scope ends.
class DisplayTestEnvironment {
public:
    explicit DisplayTestEnvironment(bool recordingTables = true);
    ~DisplayTestEnvironment();
    DisplayTestEnvironment(const DisplayTestEnvironment&) = delete;
    DisplayTestEnvironment& operator=(const DisplayTestEnvironment&) = delete;

    FixedDisplaySession& session() { return m_session; }
    FixedDisplayInformation& displays() { return m_displays; }
    std::shared_ptr<DisplayCallJournal> journal() const { return m_journal; }
    // The tables the factory made last (owned by a session state).
    RecordingDisplayTables* lastTables() const { return m_lastTables.load(); }

    static void setNow(uint64_t ms);
    static void advance(uint64_t ms);
    static uint64_t now();

private:
    FixedDisplaySession m_session;
    FixedDisplayInformation m_displays;
    std::shared_ptr<DisplayCallJournal> m_journal;
    std::atomic<RecordingDisplayTables*> m_lastTables{nullptr};
    DisplaySessionAccess* m_previousSession;
    DisplayInformation* m_previousDisplays;
};

}  // namespace zvtest
