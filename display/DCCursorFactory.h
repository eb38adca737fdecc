#pragma once

#include <cstdint>
#include <memory>

#include "DCCursor.h"

// Makes and destroys the cursors of a cursor manager.
class DCCursorFactory {
public:
    virtual ~DCCursorFactory() = default;
    virtual std::unique_ptr<DCCursor> newCursor(int32_t sessionId) = 0;
    // Destroys and deletes the cursor; false for none or a failed destroy.
    virtual bool deleteCursor(std::unique_ptr<DCCursor> cursor) {
        if (!cursor) return false;
        const bool destroyed = cursor->destroy();
        cursor.reset();
        return destroyed;
    }
};

template <class Cursor>
class CursorFactory : public DCCursorFactory {
public:
    std::unique_ptr<DCCursor> newCursor(int32_t sessionId) override {
        return std::make_unique<Cursor>(sessionId);
    }
};
