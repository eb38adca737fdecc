/*
 * Gives each exception its own heap copy of its message, so the caller's text need not outlive the
 * throw. Copies duplicate the text, moves take the pointer and leave null behind, and a null
 * message stays null.
 */
#include "Throwable.h"

#include <cstdio>
#include <cstring>
#include <utility>

namespace {

char* copyText(const char* text) {
    if (text == nullptr) return nullptr;
    size_t n = std::strlen(text) + 1;
    char* copy = new char[n];
    std::memcpy(copy, text, n);
    return copy;
}

}  // namespace

Throwable::Throwable(const char* message) : message_(copyText(message)) {}

Throwable::Throwable(const Throwable& other) : message_(copyText(other.message_)) {}

Throwable::Throwable(Throwable&& other) noexcept : message_(std::exchange(other.message_, nullptr)) {}

Throwable& Throwable::operator=(const Throwable& other) {
    if (this != &other) setMessage(other.message_);
    return *this;
}

Throwable& Throwable::operator=(Throwable&& other) noexcept {
    // Without this test a self-move would free the text and then keep the dangling pointer.
    if (this != &other) {
        delete[] message_;
        message_ = std::exchange(other.message_, nullptr);
    }
    return *this;
}

Throwable::~Throwable() { delete[] message_; }

void Throwable::setMessage(const char* message) {
    // Copy first: the new text may live inside the old one.
    char* copy = copyText(message);
    // If the allocation above throws, the old message is still in place.
    delete[] message_;
    message_ = copy;
}

void throwThrowable(Throwable* t) { throw t; }

ArrayIndexOutOfBoundsException::ArrayIndexOutOfBoundsException(int index) {
    // 26 characters of text, at most 11 for the number and the terminator make 38 bytes.
    char text[64];
    std::snprintf(text, sizeof text, "Array index out of range: %d", index);
    setMessage(text);
}

StringIndexOutOfBoundsException::StringIndexOutOfBoundsException(int index) {
    char text[64];
    std::snprintf(text, sizeof text, "String index out of range: %d", index);
    setMessage(text);
}
