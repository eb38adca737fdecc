#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "UTL_String.h"

class PrinterSource;

// One local printer in the terms the host's printing expects.
struct ClientPrinter {
    UTL_String name;
    UTL_String secondString;
    UTL_String portName = "LPT1";
    UTL_String driverName;
    UTL_String fifthString;
    UTL_String sixthString = "";
    UTL_String printProcessor = "winprint";
    UTL_String dataType = "RAW";
    UTL_String ninthString;
    UTL_String tenthString;
    uint8_t flags[3] = {1, 0, 0};
    int32_t numbers[5] = {0, 1, 4, 1, 0};
    int64_t wideNumber = 0;
};

// The client machine and its printers, made for one reply to the host.
class ClientPrintingEnvironment {
public:
    UTL_String clientId;
    UTL_String computerName;
    UTL_String osName;
    UTL_String defaultPrinterName;
    UTL_String printerDataFile;
    int32_t printerCount = 0;
    int32_t filled = 0;
    // Ordered by name; owns its printers.
    std::map<std::string, std::unique_ptr<ClientPrinter>> printers;
};

// Fills the environment from the printer source (none: no printers); true
// when nothing failed.
bool GetPrintingEnvironment(ClientPrintingEnvironment* environment, PrinterSource* source);
// The id kept in the product folder across runs; "0" when none can be had.
UTL_String getClientID();
UTL_String getComputerName();
UTL_String getOSName();
bool readClientIDFile(std::string& id);
bool writeClientIDFile(const std::string& id);
