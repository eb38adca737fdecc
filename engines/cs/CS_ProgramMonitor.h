#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "CS_Component.h"
#include "CS_RCPtr.h"
#include "CS_Situations.h"
#include "Logger.h"
#include "WideFormat.h"

class CS_Channel;
class CS_ThreadMonitorPool;

// The framework's diagnostics component: records situations (flags, module, id,
// typed arguments) in the calling thread's record, filtered by the pool's
// severity and category masks, keeps a last error per thread, and reports a
// thread's record when asked. This plain monitor writes reports to the client
// log. The process-wide plain monitor is made before any connection exists and
// works without parent or channel. Once it is the process-wide monitor it is
// also the default logger, and messages logged through it become situations.
class CS_ProgramMonitor : public CS_Component {
public:
    // Record forms (see CS_ThreadMonitor).
    enum : int { kRawForm = 1, kStreamForm = 2 };

    CS_ProgramMonitor();
    ~CS_ProgramMonitor() override;

    // --- logger -------------------------------------------------------------
    // Severity -> flags; a message id becomes the situation, id 0 records the
    // formatted text as situation 3020.
    void recordMessage(int severity, uint32_t id, const wchar_t* format, veltrane::FormatArgs args) override;
    // Reports the thread's record and frees it.
    void flush() override;
    // Frees the calling thread's record.
    void threadDetach() override;

    // --- situations ---------------------------------------------------------
    // The thread's last error / most recent situation id; 0 on failure.
    virtual int getLastError();
    virtual int getSituationId();

    // Records, then reports (keeping the record when flags have 0x80000000).
    template <class... A>
    CS_ProgramMonitor* reportSituation(uint32_t flags, uint32_t module, int situation, const wchar_t* format,
                                       const A&... a) {
        return reportSituationArgs(flags, module, situation, format, veltrane::makeFormatArgs(a...));
    }
    // Reports the thread's record when it holds anything, then frees it when
    // detach is true. Swallows every exception.
    virtual void respondToSituation(bool detach);
    // Records only; a failure writes the monitor's failure line.
    template <class... A>
    CS_ProgramMonitor* respondToSituation(uint32_t flags, uint32_t module, int situation,
                                          const wchar_t* format, const A&... a) {
        return recordSituationArgs(flags, module, situation, format, veltrane::makeFormatArgs(a...));
    }
    CS_ProgramMonitor* respondToSituation(uint32_t flags, uint32_t module, int situation) {
        return recordSituationArgs(flags, module, situation, nullptr, veltrane::FormatArgs());
    }
    // Records into the thread's record in this monitor's form; the result code (0 recorded).
    virtual int respondToSituation(uint32_t flags, uint32_t module, int situation, const wchar_t* format,
                                   veltrane::FormatArgs args);
    // Records the formatted text (at most 1023 characters) as situation 3020; a
    // null format records nothing.
    template <class... A>
    CS_ProgramMonitor* message(uint32_t flags, uint32_t module, const wchar_t* format, const A&... a) {
        return messageArgs(flags, module, format, veltrane::makeFormatArgs(a...));
    }
    virtual CS_ProgramMonitor* messageArgs(uint32_t flags, uint32_t module, const wchar_t* format,
                                           veltrane::FormatArgs args);
    // Records the formatted text, cut to at most 1024 characters, as
    // situation 3020 with the format "%s"; a null format records nothing.
    template <class... A>
    CS_ProgramMonitor* reportText(uint32_t flags, uint32_t module, const wchar_t* format, const A&... a) {
        return reportTextArgs(flags, module, format, veltrane::makeFormatArgs(a...));
    }
    CS_ProgramMonitor* reportTextArgs(uint32_t flags, uint32_t module, const wchar_t* format,
                                      veltrane::FormatArgs args);
    virtual CS_ProgramMonitor* recordArgument(uint32_t flags, uint32_t module, int32_t value);
    virtual CS_ProgramMonitor* recordArgument(uint32_t flags, uint32_t module, uint32_t value);
    virtual CS_ProgramMonitor* recordArgument(uint32_t flags, uint32_t module, const wchar_t* text);
    // The severity test and the category test both pass.
    virtual bool isEnabled(uint32_t flags, uint32_t module);
    virtual void setLastError(int id);
    // The plain monitor has nobody to tell: true.
    virtual bool setProcessInfo(uint32_t processId, const wchar_t* processName);
    // Reports the thread's record: the plain monitor writes it to the client log.
    virtual int respondToSituationImpl();

    // Read by every recording thread while setProcessInfo may change it.
    int getRecordForm() const { return recordForm_.load(std::memory_order_relaxed); }
    void setRecordForm(int form) { recordForm_.store(form, std::memory_order_relaxed); }

    // --- component ----------------------------------------------------------
    // A released monitor stops being the process-wide one and lets go of itself
    // when it was its own monitor.
    bool releaseLocal(int32_t reason) override;

    // --- the process-wide layer ---------------------------------------------
    // Makes the fallback monitor (also the process-wide one) and the thread
    // monitor pool; true when it exists already.
    static bool init(uint32_t severityMask, uint32_t categoryMask);
    // Empties both holders and deletes the pool.
    static void shutdown();
    // The process-wide monitor, else the fallback; empty before init.
    static CS_RCPtr<CS_ProgramMonitor> getProcessMonitor();
    // Answers the previous process-wide monitor; the new one is also the default logger.
    static CS_RCPtr<CS_ProgramMonitor> setProcessMonitor(CS_ProgramMonitor* monitor);
    // False when there is no pool.
    static bool setSeverityMask(uint32_t mask);
    static std::shared_ptr<CS_ThreadMonitorPool> getPool();
    // The program monitor of the channel's root component, else the process-wide
    // one. Never throws; empty only before the monitor layer exists.
    static CS_RCPtr<CS_ProgramMonitor*> fromChannel(const CS_Channel* channel);
    // The monitors' own failure line ("Error: %d " and the text); nothing without a pool.
    template <class... A>
    static void outputDebugMessage(uint32_t flags, uint32_t module, int code, const wchar_t* format,
                                   const A&... a) {
        outputDebugMessageArgs(flags, module, code, format, veltrane::makeFormatArgs(a...));
    }
    static void outputDebugMessageArgs(uint32_t flags, uint32_t module, int code, const wchar_t* format,
                                       veltrane::FormatArgs args);

protected:
    CS_ProgramMonitor* reportSituationArgs(uint32_t flags, uint32_t module, int situation,
                                           const wchar_t* format, veltrane::FormatArgs args);
    CS_ProgramMonitor* recordSituationArgs(uint32_t flags, uint32_t module, int situation,
                                           const wchar_t* format, veltrane::FormatArgs args);
    void writeRecordFailure(int code, uint32_t flags, uint32_t module, int situation, const wchar_t* format);
    // Writes the thread's record to the client log; sendFailed labels every line
    // but the last as not delivered to the host.
    int writeRecordToLog(bool sendFailed);
    // Gives up the process-wide place when this monitor holds it.
    void stopBeingProcessMonitor();

private:
    std::atomic<int> recordForm_{kStreamForm};
};
