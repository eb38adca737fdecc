/*
 * Forwards the thread runtime's failure hooks to the framework's exceptions, logger and last-error
 * functions.
 */
#include "FrameworkThreadReporter.h"

#include "Logger.h"
#include "VeltraneException.h"

namespace veltrane {

bool FrameworkThreadReporter::isFrameworkException(const std::exception& e, int& id) const {
    // Matches classes derived from Exception too; for other exceptions id keeps its value.
    const auto* framework = dynamic_cast<const Exception*>(&e);
    if (framework == nullptr) return false;
    id = framework->getId();
    return true;
}

void FrameworkThreadReporter::logError(const wchar_t* format, int value) {
    // The qualifier matters: a bare logError would find this member and call itself.
    veltrane::logError(format, value);
}

void FrameworkThreadReporter::recordLastErrorId(int id) { veltrane::recordLastErrorId(id); }

int FrameworkThreadReporter::getLastErrorId() { return veltrane::getLastErrorId(); }

void FrameworkThreadReporter::logThreadDetach() { veltrane::logThreadDetach(); }

void FrameworkThreadReporter::raise(const wchar_t* format, int value) { throw Exception(format, value); }

void FrameworkThreadReporter::install() {
    // Made once and never deleted, so threads that end late can still report.
    static FrameworkThreadReporter* reporter = new FrameworkThreadReporter;
    ThreadFailureReporter::install(reporter);
}

}  // namespace veltrane
