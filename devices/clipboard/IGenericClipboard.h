#pragma once

#include <cstdint>
#include <vector>

// The interface between the clipboard component and a platform clipboard; each
// side calls the other through it.
class IGenericClipboard {
public:
    virtual ~IGenericClipboard() = default;

    // Formats and their names (names may be null: none at all; an entry may be null).
    virtual void setSupportedFormats(const uint32_t* formats, const wchar_t* const* names, int32_t count) = 0;
    // A whole format; the data go to *data. False when not fetched.
    virtual bool getData(uint32_t format, const wchar_t* name, std::vector<uint8_t>* data) = 0;
    virtual void start(IGenericClipboard* other, uint8_t flag) = 0;
    virtual void initServer() = 0;
    virtual int32_t addRef() = 0;
    virtual int32_t release() = 0;
    virtual void setClipboardOwner(uint8_t owner) = 0;
    virtual void stop() = 0;
    // True when data of the format exist; their length goes to *length.
    virtual bool requestData(uint32_t format, const wchar_t* name, int32_t* length) = 0;
    // The length of the piece at offset; buffer holds total bytes.
    virtual int32_t readData(int32_t offset, uint8_t* buffer, int32_t total) = 0;
    virtual void sendSupportedFormatsToClient() = 0;
    virtual void setClipboardFormatData(uint32_t format, const uint8_t* bytes, int32_t length) = 0;
};
