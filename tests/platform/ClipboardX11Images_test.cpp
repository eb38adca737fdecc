#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "LoopbackFixtures.h"
#include "PngImageCodec.h"
#include "TestHostTree.h"
#include "X11ImageSelection.h"
#include "XvfbDisplay.h"

using namespace zvtest;

namespace {

ClipboardPixels sample() {
    ClipboardPixels px;
    px.width = 3;
    px.height = 2;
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
    const int64_t before = selection.changeCount();
    const char* argv[] = {"xclip", "-selection", "clipboard", "-t", "image/png", "-i", path, nullptr};
    EXPECT_EQ(x.run(argv), 0);
    ASSERT_TRUE(eventually([&] { return selection.changeCount() > before; }));
    std::optional<ClipboardPixels> read = selection.readImage(5000);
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
    ASSERT_TRUE(eventually([&] { return !selection.readImage(2000).has_value(); }));
}

}  // namespace
