/*
 * Checks the exception classes that the runtime throws: how they store their message, and which
 * handlers catch them. The first tests cover the lifetime of the text through construction,
 * copying, assignment and replacement, and the constructors that build it from an index. The
 * hierarchy is then tested with a table that throws each class and tries it against several
 * handler types. The last test covers throwThrowable, which throws a pointer where the other tests
 * throw objects.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

#include "Throwable.h"

TEST(Throwable, MessageIsNullWithoutTextAndCopiedWithText) {
    EXPECT_EQ(Throwable().getMessage(), nullptr);
    EXPECT_EQ(IOException().getMessage(), nullptr);
    EXPECT_EQ(IOException(nullptr).getMessage(), nullptr);

    char text[] = "End of File";
    IOException e(text);
    text[0] = 'X';  // the exception keeps its own copy
    EXPECT_STREQ(e.getMessage(), "End of File");
}

TEST(Throwable, CopiesOwnTheirMessage) {
    auto first = std::make_unique<EOFException>("Unexpected end of ZLIB input stream");
    EOFException copy(*first);
    // The addresses must differ: each exception owns its text, and a shared pointer would dangle
    // after the reset below.
    EXPECT_NE(copy.getMessage(), first->getMessage());
    first.reset();
    EXPECT_STREQ(copy.getMessage(), "Unexpected end of ZLIB input stream");

    IOException assigned("old");
    // Assigning a derived exception to a base object carries over the message only; the target
    // stays an IOException.
    assigned = copy;
    EXPECT_STREQ(assigned.getMessage(), "Unexpected end of ZLIB input stream");
    // Assigning from an exception without text has to clear the old message, not keep it.
    assigned = IOException();
    EXPECT_EQ(assigned.getMessage(), nullptr);

    Throwable t("abc");
    // The argument points into the text being replaced, so the new copy must be made before the
    // old text is released. From "abc", one character on, that gives "bc".
    t.setMessage(t.getMessage() + 1);  // replacement from inside the old text
    EXPECT_STREQ(t.getMessage(), "bc");
    t.setMessage(nullptr);
    EXPECT_EQ(t.getMessage(), nullptr);
}

TEST(Throwable, IndexConstructorsFormatTheIndex) {
    EXPECT_STREQ(ArrayIndexOutOfBoundsException(7).getMessage(), "Array index out of range: 7");
    EXPECT_STREQ(ArrayIndexOutOfBoundsException(-1).getMessage(), "Array index out of range: -1");
    EXPECT_STREQ(StringIndexOutOfBoundsException(42).getMessage(), "String index out of range: 42");
    EXPECT_STREQ(ArrayIndexOutOfBoundsException("socketRead").getMessage(), "socketRead");
    EXPECT_EQ(InterruptedIOException("x").bytesTransferred, 0);
}

namespace {

// Wraps the throw of one class in a std::function, so that a table can hold throwers of unrelated
// types. All use the message "m", which caughtAs expects.
template <class E>
std::function<void()> thrower() {
    return [] { throw E("m"); };
}

// Tells whether a handler for Handler catches what f throws, and checks that the message survives
// being seen through that type. Anything else ends in the catch-all, so a mismatch gives false
// instead of leaving the test.
template <class Handler>
bool caughtAs(const std::function<void()>& f) {
    try {
        f();
    } catch (const Handler& h) {
        EXPECT_STREQ(h.getMessage(), "m");
        return true;
    } catch (...) {
        return false;
    }
    return false;
}

}  // namespace

TEST(Throwable, HandlersCatchTheirSubtree) {
    struct Case {
        const char* name;
        std::function<void()> raise;
        // Expected result for each handler type in turn. BindException, for instance, sits below
        // SocketException, which sits below IOException and Exception, so the first three are
        // true. Exception and Error are separate branches: a handler for Exception does not catch
        // OutOfMemoryError.
        bool io, socket, exception, error;
    } cases[] = {
        {"EOFException", thrower<EOFException>(), true, false, true, false},
        {"UTFFormatException", thrower<UTFFormatException>(), true, false, true, false},
        {"FileNotFoundException", thrower<FileNotFoundException>(), true, false, true, false},
        {"InterruptedIOException", thrower<InterruptedIOException>(), true, false, true, false},
        {"ProtocolException", thrower<ProtocolException>(), true, false, true, false},
        {"SyncFailedException", thrower<SyncFailedException>(), true, false, true, false},
        {"UnknownHostException", thrower<UnknownHostException>(), true, false, true, false},
        {"SocketException", thrower<SocketException>(), true, true, true, false},
        {"BindException", thrower<BindException>(), true, true, true, false},
        {"ConnectException", thrower<ConnectException>(), true, true, true, false},
        {"NoRouteToHostException", thrower<NoRouteToHostException>(), true, true, true, false},
        {"DataFormatException", thrower<DataFormatException>(), false, false, true, false},
        {"IllegalArgumentException", thrower<IllegalArgumentException>(), false, false, true, false},
        {"NullPointerException", thrower<NullPointerException>(), false, false, true, false},
        {"ArrayIndexOutOfBounds", thrower<ArrayIndexOutOfBoundsException>(), false, false, true, false},
        {"StringIndexOutOfBounds", thrower<StringIndexOutOfBoundsException>(), false, false, true, false},
        {"OutOfMemoryError", thrower<OutOfMemoryError>(), false, false, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(caughtAs<IOException>(c.raise), c.io);
        EXPECT_EQ(caughtAs<SocketException>(c.raise), c.socket);
        EXPECT_EQ(caughtAs<Exception>(c.raise), c.exception);
        EXPECT_EQ(caughtAs<Error>(c.raise), c.error);
        EXPECT_TRUE(caughtAs<Throwable>(c.raise));
    }
    EXPECT_TRUE(caughtAs<IndexOutOfBoundsException>(thrower<ArrayIndexOutOfBoundsException>()));
    EXPECT_TRUE(caughtAs<IndexOutOfBoundsException>(thrower<StringIndexOutOfBoundsException>()));
}

// The pointer itself is thrown, so handlers for Throwable by reference don't match and callers
// need one for Throwable*. Nothing is copied: the handler sees the original object, which must
// still exist by then and here belongs to the test's stack frame.
TEST(Throwable, ThrowThrowableThrowsThePointer) {
    SocketException original("failed to create socket");
    try {
        throwThrowable(&original);
    } catch (Throwable* caught) {
        EXPECT_EQ(caught, &original);
        return;
    }
    FAIL() << "not thrown as a pointer";
}
