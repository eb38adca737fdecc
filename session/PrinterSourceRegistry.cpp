/*
 * Publishes one printer source through an atomic pointer, swapped in a single step.
 */
#include "PrinterSourceRegistry.h"

#include <atomic>

namespace {
std::atomic<PrinterSource*> g_source{nullptr};
}

PrinterSource* PrinterSourceRegistry::get() { return g_source.load(); }

PrinterSource* PrinterSourceRegistry::install(PrinterSource* source) { return g_source.exchange(source); }
