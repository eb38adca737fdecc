#pragma once

#include <cstdint>

// Situation ids raised by the framework's classes, factories, version maps,
// component server and monitors.
enum : int {
    CS_ERR_BAD_RECORD_LENGTH = 3011,
    CS_ERR_UNKNOWN_EXCEPTION = 3012,
    CS_ERR_INVALID_STATE = 3014,
    CS_ERR_NULL_ARGUMENT = 3015,
    CS_ERR_CREATE_FAILED = 3016,
    CS_ERR_MESSAGE = 3020,
    CS_ERR_CLASS_NOT_REGISTERED = 11042,
    CS_ERR_NO_PEER_VERSION = 11043,
    CS_ERR_FACTORY_CLASS_NOT_FOUND = 11045,
    CS_ERR_PEER_VERSION_REFUSED = 11046,
    CS_ERR_PEER_VERSION_NOT_STORED = 11047,
    CS_ERR_VERSION_EXCHANGE_FAILED = 11048,
    CS_ERR_VERSION_MAP_COPY = 11049,
    CS_ERR_VERSION_MAP_CLEAR = 11050,
    CS_ERR_VERSION_MAP_COPY_COUNT = 11051,
    CS_ERR_VERSION_MAP_COUNT = 11052,
    CS_ERR_VERSION_MAP_READ = 11053,
    CS_ERR_VERSION_MAP_READ_CLEAR = 11054,
    CS_ERR_VERSION_MAP_NULL_VERSION = 11056,
    CS_ERR_VERSION_MAP_WRITE_COUNT = 11057,
    CS_ERR_CLASS_LIST_COUNT = 11070,
    CS_ERR_CLASS_LIST_NO_CLASS = 11071,
    CS_ERR_CLASS_LIST_NOT_STORED = 11072,
    CS_ERR_CLASS_LIST_SHORT = 11073,
    CS_ERR_CLASS_INCOMPATIBLE = 11188,
    CS_ERR_QUIET_TERMINATION = 11376,
};

// Flag words of a situation.
enum : uint32_t {
    CS_FLAG_ERROR = 0x2,
    CS_FLAG_WARNING = 0x4,
    CS_FLAG_DEBUG = 0x8,
    CS_FLAG_TRACE = 0x10,
    CS_FLAG_INFO = 0x20,
    CS_FLAG_CONTINUE = 0x40000000u,  // add to the thread's pending record
    CS_FLAG_KEEP = 0x80000000u,      // keep the record after an immediate report
    CS_FLAGS_CAUGHT = 0xAu,          // a catcher taking over a caught CS_Exception
};

// Module values.
enum : uint32_t {
    CS_MODULE_FRAMEWORK = 0x80000080u,
    CS_MODULE_MONITOR = 0x80100000u,  // the monitors' own failure lines
};

// Result codes of the monitors (written in "Error: %d " lines, never thrown).
enum : int {
    CS_MON_POOL_INIT_FAILED = 1,
    CS_MON_FULL = 27,
    CS_MON_NOT_MADE = 28,
    CS_MON_EXCEPTION = 29,
    CS_MON_STREAM_ERROR = 30,
    CS_MON_NO_TABLE = 32,
    CS_MON_NO_POOL = 33,
    CS_MON_BAD_ARGUMENT = 39,
    CS_MON_WRONG_FORM = 41,
    CS_MON_LIMIT_TRIPPED = 44,
    CS_MON_DROPPED = 45,
    CS_MON_NOT_OWNER = 48,
    CS_MON_CONVERSION_FAILED = 51,
};
