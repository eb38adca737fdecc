/*
 * Tests the PNG codec by itself and X11ImageSelection against xclip on an Xvfb server. Images go
 * both ways: a file given to xclip is read with readImage, and an image passed to ownImage is
 * fetched by xclip and decoded again, with the pixels compared at the end. The parameterised tests
 * repeat this for PNG and BMP, small and in pieces. Changes made by xclip arrive asynchronously,
 * so the reading tests take changeCount before the copy and wait for it to rise.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "BmpImageCodec.h"
#include "LoopbackFixtures.h"
#include "PngImageCodec.h"
#include "TestHostTree.h"
#include "TimeScale.h"
#include "X11ImageSelection.h"
#include "XvfbDisplay.h"

// Xlib's macros (None among them) must follow the test framework's headers.
// clang-format off
#include <X11/Xlib.h>
// clang-format on

using namespace zvtest;

namespace {

ClipboardPixels sample() {
    ClipboardPixels px;
    px.width = 3;
    px.height = 2;
    // Six different opaque pixels in two rows, so a swap of channels, columns or rows changes the
    // bytes.
    px.rgbx = hexBytes(
        "FF 00 00 FF  00 FF 00 FF  00 00 FF FF"
        "10 20 30 FF  40 50 60 FF  FF FF FF FF");
    return px;
}

TEST(PngImageCodec, RoundTripsPixelsAndRefusesBrokenFiles) {
    std::vector<uint8_t> file = PngImageCodec::encode(sample());
    ASSERT_GT(file.size(), 8u);
    EXPECT_EQ(toHex(std::vector<uint8_t>(file.begin(), file.begin() + 8)), "89 50 4E 47 0D 0A 1A 0A");
    std::optional<ClipboardPixels> back = PngImageCodec::decode(file.data(), file.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, 3);
    EXPECT_EQ(back->height, 2);
    EXPECT_EQ(back->rgbx, sample().rgbx);
    // Lengths at which a PNG is cut: 8 keeps just the signature; 20 ends inside the header chunk,
    // after 8 signature bytes, 4 of length, 4 of type and the 4 of the width; size - 14 loses the
    // 12-byte end chunk and the last 2 bytes before it.
    const struct {
        const char* name;
        size_t keep;
    } cut[] = {{"Signature", 8}, {"Header", 20}, {"Data", file.size() - 14}};
    for (const auto& c : cut) EXPECT_FALSE(PngImageCodec::decode(file.data(), c.keep)) << c.name;
    std::vector<uint8_t> junk = file;
    junk[0] = 0;
    EXPECT_FALSE(PngImageCodec::decode(junk.data(), junk.size()));
    EXPECT_TRUE(PngImageCodec::encode(ClipboardPixels()).empty());
}

class X11Images : public ::testing::Test {
protected:
    void SetUp() override {
        if (!x.start()) GTEST_SKIP() << x.error();
        ASSERT_TRUE(selection.open(x.name().c_str()));
    }
    XvfbDisplay x;
    X11ImageSelection selection;
};

TEST_F(X11Images, AnImageSetWithXclipIsRead) {
    char path[] = "/tmp/zv-clip-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> file = PngImageCodec::encode(sample());
    ASSERT_EQ(write(fd, file.data(), file.size()), static_cast<ssize_t>(file.size()));
    ::close(fd);
    // Taken before xclip runs; taken later, it might already include the change and the wait would
    // time out.
    const int64_t before = selection.changeCount();
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", path, nullptr};
    EXPECT_EQ(x.run(argv), 0);
    ASSERT_TRUE(eventually([&] { return selection.changeCount() > before; }));
    std::optional<ClipboardPixels> read = selection.readImage(5000);
    // Removed before the checks below, so a failed one leaves no file behind.
    unlink(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, 3);
    EXPECT_EQ(read->rgbx, sample().rgbx);
}

TEST_F(X11Images, AnImageItOwnsIsReadByXclip) {
    ASSERT_TRUE(selection.ownImage(sample()));
    std::string out;
    const char* targets[] = {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o", nullptr};
    EXPECT_EQ(x.run(targets, &out), 0);
    EXPECT_NE(out.find("image/png"), std::string::npos) << out;
    out.clear();
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-o", nullptr};
    // This thread is waiting for xclip here, so the selection has to answer the request without
    // its help.
    EXPECT_EQ(x.run(argv, &out), 0);
    std::optional<ClipboardPixels> back =
        PngImageCodec::decode(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    ASSERT_TRUE(back);
    EXPECT_EQ(back->rgbx, sample().rgbx);
    // Its own image reads back without a round trip.
    std::optional<ClipboardPixels> own = selection.readImage(5000);
    ASSERT_TRUE(own);
    EXPECT_EQ(own->rgbx, sample().rgbx);
    // Text copied by someone else takes the selection away: no image then.
    const char* text[] = {"sh", "-c", "printf hello | xclip -selection clipboard -i", nullptr};
    EXPECT_EQ(x.run(text), 0);
    // The loss of ownership can arrive later than xclip's return, so the read is repeated until it
    // finds no image.
    ASSERT_TRUE(eventually([&] { return !selection.readImage(2000).has_value(); }));
}

// Pixels that no file format compresses much, so that the file is about as
// large as the image.
ClipboardPixels noise(int64_t width, int64_t height) {
    ClipboardPixels px;
    px.width = width;
    px.height = height;
    px.rgbx.resize(static_cast<size_t>(width * height * 4));
    uint32_t state = 12345;
    for (size_t i = 0; i < px.rgbx.size(); ++i) {
        // The top byte is used because the low bits of such a generator repeat quickly, which
        // would compress. For 900 by 700 this leaves 1,890,000 noisy colour bytes out of
        // 2,520,000.
        state = state * 1103515245u + 12345u;
        px.rgbx[i] = (i % 4 == 3) ? 255 : static_cast<uint8_t>(state >> 24);
    }
    return px;
}

struct TransferCase {
    // Also the test name suffix, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    const char* target;
    int64_t width, height;
    // Larger than one X request, so that it travels in pieces.
    bool incremental;
};

// GoogleTest finds this by argument lookup and prints the name instead of the bytes of the struct.
void PrintTo(const TransferCase& c, std::ostream* out) { *out << c.name; }

// The small rows must stay 3 by 2: image() picks sample() for widths up to 3, and the tests
// compare its size with these fields.
const TransferCase kTransfers[] = {
    {"PngSmall", "image/png", 3, 2, false},
    {"BmpSmall", "image/bmp", 3, 2, false},
    {"PngLarge", "image/png", 900, 700, true},
    {"BmpLarge", "image/bmp", 900, 700, true},
};

class X11ImageTransfers : public X11Images, public ::testing::WithParamInterface<TransferCase> {
protected:
    // noise() starts from a fixed seed, so repeated calls return equal images and the tests can
    // call this again for the expected pixels.
    ClipboardPixels image() const {
        const TransferCase& c = GetParam();
        return c.width <= 3 ? sample() : noise(c.width, c.height);
    }
    std::vector<uint8_t> file(const ClipboardPixels& px) const {
        return std::string(GetParam().target) == "image/bmp" ? BmpImageCodec::encode(px)
                                                             : PngImageCodec::encode(px);
    }
    std::optional<ClipboardPixels> decode(const std::string& bytes) const {
        const uint8_t* data = reinterpret_cast<const uint8_t*>(bytes.data());
        return std::string(GetParam().target) == "image/bmp" ? BmpImageCodec::decode(data, bytes.size())
                                                             : PngImageCodec::decode(data, bytes.size());
    }
};

TEST_P(X11ImageTransfers, AnImageSetWithXclipIsRead) {
    const TransferCase& c = GetParam();
    char path[] = "/tmp/zv-clip-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> bytes = file(image());
    if (c.incremental) {
        // 1 MiB is 1,048,576 bytes; a 900 by 700 image with 3 bytes a pixel has 1,890,000.
        EXPECT_GT(bytes.size(), 1024u * 1024u);
    }
    ASSERT_EQ(write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    const int64_t before = selection.changeCount();
    const int64_t piecesBefore = selection.incrementalTransfers();
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", c.target, "-i", path, nullptr};
    EXPECT_EQ(x.run(argv), 0);
    ASSERT_TRUE(eventually([&] { return selection.changeCount() > before; }));
    std::optional<ClipboardPixels> read = selection.readImage(5000);
    unlink(path);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->width, c.width);
    EXPECT_EQ(read->height, c.height);
    EXPECT_TRUE(read->rgbx == image().rgbx);
    // The counter must rise for the large images and stay put for the small ones, so a wrong
    // choice of method fails both ways.
    EXPECT_EQ(selection.incrementalTransfers() > piecesBefore, c.incremental);
}

TEST_P(X11ImageTransfers, AnImageItOwnsIsReadByXclip) {
    const TransferCase& c = GetParam();
    const int64_t piecesBefore = selection.incrementalTransfers();
    ASSERT_TRUE(selection.ownImage(image()));
    std::string out;
    const char* targets[] = {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o", nullptr};
    EXPECT_EQ(x.run(targets, &out), 0);
    EXPECT_NE(out.find(c.target), std::string::npos) << out;
    out.clear();
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", c.target, "-o", nullptr};
    EXPECT_EQ(x.run(argv, &out), 0);
    std::optional<ClipboardPixels> back = decode(out);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->width, c.width);
    EXPECT_TRUE(back->rgbx == image().rgbx);
    EXPECT_EQ(selection.incrementalTransfers() > piecesBefore, c.incremental);
}

INSTANTIATE_TEST_SUITE_P(Targets, X11ImageTransfers, ::testing::ValuesIn(kTransfers),
                         [](const ::testing::TestParamInfo<TransferCase>& i) {
                             return std::string(i.param.name);
                         });

TEST_F(X11Images, OfferingNothingEndsWhatAnotherClientOffered) {
    const char* text[] = {"sh", "-c", "printf hello | xclip -selection clipboard -i", nullptr};
    EXPECT_EQ(x.run(text), 0);
    std::string out;
    const char* get[] = {"xclip", "-selection", "clipboard", "-o", nullptr};
    ASSERT_TRUE(eventually([&] {
        out.clear();
        return x.run(get, &out) == 0 && out == "hello";
    }));
    // Shows the text is there to begin with; without it the Absent below would prove nothing.
    EXPECT_EQ(selection.textOffered(5000), X11ImageSelection::TextOffer::Present);
    ASSERT_TRUE(selection.offerNothing());
    // Text asked of it reads as empty.
    out.clear();
    EXPECT_EQ(x.run(get, &out), 0);
    EXPECT_EQ(out, "");
    EXPECT_EQ(selection.textOffered(5000), X11ImageSelection::TextOffer::Absent);
    const char* targets[] = {"xclip", "-selection", "clipboard", "-t", "TARGETS", "-o", nullptr};
    out.clear();
    EXPECT_EQ(x.run(targets, &out), 0);
    // TARGETS alone is listed: the selection still has an owner, one that offers no data format.
    EXPECT_EQ(out, "TARGETS\n");
    EXPECT_FALSE(selection.readImage(2000));
}

TEST_F(X11Images, ARequestorThatGoesAwayDuringATransferInPiecesIsGivenUp) {
    const double scale = veltrane::TimeScale::get();
    // Shortens the idle wait so that the 300 ms below are enough for giving up.
    veltrane::TimeScale::set(0.01);
    const ClipboardPixels large = noise(900, 700);
    ASSERT_TRUE(selection.ownImage(large));
    // A requestor of its own that takes the size announcement and then closes.
    Display* d = XOpenDisplay(x.name().c_str());
    ASSERT_NE(d, nullptr);
    const Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 0, 0, 1, 1, 0, 0, 0);
    const Atom property = XInternAtom(d, "ZV_TEST_PROPERTY", False);
    XConvertSelection(d, XInternAtom(d, "CLIPBOARD", False), XInternAtom(d, "image/png", False), property, w,
                      CurrentTime);
    XEvent event;
    // XNextEvent also flushes the queued request, without which no answer would come. Other events
    // are dropped until the reply.
    do {
        XNextEvent(d, &event);
    } while (event.type != SelectionNotify);
    Atom type = 0;
    int format = 0;
    unsigned long items = 0, left = 0;
    unsigned char* bytes = nullptr;
    // Reads one 32-bit unit and leaves the property in place. Deleting it is the requestor's
    // signal to send the first piece, so the owner now waits on a window that is about to vanish.
    XGetWindowProperty(d, w, property, 0, 1, False, AnyPropertyType, &type, &format, &items, &left, &bytes);
    if (bytes != nullptr) XFree(bytes);
    EXPECT_EQ(type, XInternAtom(d, "INCR", False));
    XCloseDisplay(d);
    // Given up after its idle time; the owner keeps serving others.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string out;
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-o", nullptr};
    EXPECT_EQ(x.run(argv, &out), 0);
    std::optional<ClipboardPixels> back =
        PngImageCodec::decode(reinterpret_cast<const uint8_t*>(out.data()), out.size());
    // Restored ahead of the assertion on back, so a failure there does not leave later tests with
    // the short times.
    veltrane::TimeScale::set(scale);
    ASSERT_TRUE(back);
    EXPECT_TRUE(back->rgbx == large.rgbx);
}

}  // namespace
