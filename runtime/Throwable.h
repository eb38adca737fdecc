#pragma once

#include <cstdint>

// Failures of the runtime's streams, compression, sockets and addresses.
// Each class carries only a message; the class says what kind of failure it is.
// Thrown by value, caught by reference.
class Throwable {
public:
    Throwable() = default;
    explicit Throwable(const char* message);
    Throwable(const Throwable& other);
    Throwable(Throwable&& other) noexcept;
    Throwable& operator=(const Throwable& other);
    Throwable& operator=(Throwable&& other) noexcept;
    virtual ~Throwable();

    // Null when the exception was made without a message.
    const char* getMessage() const { return message_; }
    // Frees the old message and keeps a copy of the new one (null stays null).
    void setMessage(const char* message);

private:
    char* message_ = nullptr;
};

// Throws the given object as a pointer; the catch clause receives the pointer.
[[noreturn]] void throwThrowable(Throwable* t);

#define ZV_THROWABLE_CLASS(Name, Base)                        \
    class Name : public Base {                                \
    public:                                                   \
        Name() = default;                                     \
        explicit Name(const char* message) : Base(message) {} \
    }

ZV_THROWABLE_CLASS(Error, Throwable);
ZV_THROWABLE_CLASS(OutOfMemoryError, Error);
ZV_THROWABLE_CLASS(Exception, Throwable);
ZV_THROWABLE_CLASS(DataFormatException, Exception);
ZV_THROWABLE_CLASS(IllegalArgumentException, Exception);
ZV_THROWABLE_CLASS(IndexOutOfBoundsException, Exception);
ZV_THROWABLE_CLASS(NullPointerException, Exception);
ZV_THROWABLE_CLASS(IOException, Exception);
ZV_THROWABLE_CLASS(EOFException, IOException);
ZV_THROWABLE_CLASS(FileNotFoundException, IOException);
ZV_THROWABLE_CLASS(ProtocolException, IOException);
ZV_THROWABLE_CLASS(SocketException, IOException);
ZV_THROWABLE_CLASS(SyncFailedException, IOException);
ZV_THROWABLE_CLASS(UnknownHostException, IOException);
ZV_THROWABLE_CLASS(UTFFormatException, IOException);
ZV_THROWABLE_CLASS(BindException, SocketException);
ZV_THROWABLE_CLASS(ConnectException, SocketException);
ZV_THROWABLE_CLASS(NoRouteToHostException, SocketException);

#undef ZV_THROWABLE_CLASS

class ArrayIndexOutOfBoundsException : public IndexOutOfBoundsException {
public:
    ArrayIndexOutOfBoundsException() = default;
    explicit ArrayIndexOutOfBoundsException(const char* message) : IndexOutOfBoundsException(message) {}
    // "Array index out of range: <index>"
    explicit ArrayIndexOutOfBoundsException(int index);
};

class StringIndexOutOfBoundsException : public IndexOutOfBoundsException {
public:
    StringIndexOutOfBoundsException() = default;
    explicit StringIndexOutOfBoundsException(const char* message) : IndexOutOfBoundsException(message) {}
    // "String index out of range: <index>"
    explicit StringIndexOutOfBoundsException(int index);
};

class InterruptedIOException : public IOException {
public:
    InterruptedIOException() = default;
    explicit InterruptedIOException(const char* message) : IOException(message) {}

    // Bytes moved before the interruption.
    int32_t bytesTransferred = 0;
};
