#pragma once

class PrinterSource;

// The printer list the session reports to the host; the program installs the
// platform's, tests a fixed one.
class PrinterSourceRegistry {
public:
    // Not owned; null when none is installed.
    static PrinterSource* get();
    // Answers the previous one.
    static PrinterSource* install(PrinterSource* source);
};
