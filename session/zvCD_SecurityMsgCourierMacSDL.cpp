#include "zvCD_SecurityMsgCourierMacSDL.h"

#include <vector>

#include "CustomEventTypes.h"
#include "LocalizedStrings.h"
#include "MainThreadRequests.h"
#include "SecurityDlgMacSDL.h"
#include "TextConverters.h"
#include "UiBackEnd.h"
#include "UiRequests.h"
#include "WideFormat.h"

namespace {

// The UTF-8 text cut to at most limit bytes, never inside a character.
std::string cutToFit(std::string text, size_t limit) {
    if (text.size() <= limit) return text;
    size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    text.resize(end);
    return text;
}

std::string toUtf8(const std::wstring& text) {
    const size_t count = utf32ToUtf8(text.c_str(), nullptr);
    std::string out(count, '\0');
    if (count > 0) utf32ToUtf8(text.c_str(), &out[0]);
    return out;
}

}  // namespace

zvCD_SecurityMsgCourierMacSDL::zvCD_SecurityMsgCourierMacSDL() = default;

zvCD_SecurityMsgCourierMacSDL::~zvCD_SecurityMsgCourierMacSDL() = default;

bool zvCD_SecurityMsgCourierMacSDL::warn() {
    setAnswer(kNoAnswer);
    if (getKind() != kStream) return false;
    FILE* stream = static_cast<FILE*>(const_cast<void*>(getMessage(kStream)));
    if (stream == nullptr) return false;

    SecurityCheckRecord checks;
    checks.issuerValid = isIssuerValid();
    checks.datesValid = isDateValid();
    checks.nameValid = isNameValid();
    checks.certificateText = stream;
    // The transport also asks for other verification errors; a certificate
    // that failed never shows three valid lines.
    if (checks.issuerValid && checks.datesValid && checks.nameValid) checks.issuerValid = false;

    std::unique_ptr<SecurityDlgMacSDL> alert(new SecurityDlgMacSDL());
    alert->setCheckResults(&checks);
    UiBackEnd* ui = UiBackEnd::get();
    const uint32_t type = CustomEventTypes::uiRequestEvent();
    if (ui == nullptr || type == CustomEventTypes::kNone)
        alert->cannotShow("no main loop to show it");
    else if (!ui->postEvent(type, ShowSecurityAlert, alert.get(), nullptr))
        alert->cannotShow("the request could not be posted");
    alert->waitForAnswer();
    const bool proceed = alert->answer();
    alert.reset();
    setAnswer(proceed ? kProceed : kRefuse);
    return true;
}

std::string zvCD_SecurityMsgCourierMacSDL::formatMessage(const wchar_t* text) {
    char format[kTextBufferSize];
    getLocalizedString("SSL_Message", format, sizeof format);
    std::wstring wideFormat;
    veltrane::WideFormat::appendNarrow(wideFormat, format);
    // The message is only ever an argument.
    const std::wstring message =
        veltrane::WideFormat::print(wideFormat.c_str(), text != nullptr ? text : L"");
    return cutToFit(toUtf8(message), kTextBufferSize - 1);
}

bool zvCD_SecurityMsgCourierMacSDL::error(const wchar_t* text) {
    char caption[kTextBufferSize];
    getLocalizedString("SSL_Caption", caption, sizeof caption);
    const std::string message = formatMessage(text);
    showMessageBoxOnMainThread(caption, message.c_str(), kBoxError);
    return true;
}
