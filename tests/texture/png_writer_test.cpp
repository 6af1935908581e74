// PNG files written into the areas of the file resolver and read back with libpng.
#include "io/file_dirs.h"
#include "texture/png_writer.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// Writes small images with WritePNG32 and decodes them again through libpng's simplified API, so
// the file on disk is checked and not just the return value. TempFolder prepares the temporary
// area and names it; ReadBack turns a file into RGBA bytes, and yields an empty vector, with the
// sizes untouched, when it can't be read. A separate test checks the bounding box of a rotated
// rectangle.
std::vector<uint8_t> ReadBack(const std::string& path, uint32_t* w, uint32_t* h) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0) return {};
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr) == 0) return {};
    *w = image.width;
    *h = image.height;
    return pixels;
}

std::string TempFolder() {
    MakeTempDir();
    const char* temp = File_TempDir();
    return temp != nullptr ? temp : "";
}

}  // namespace

TEST(PngWriter, WritesRGBARowsTopFirstIntoANewFolder) {
    const std::string folder = TempFolder();
    ASSERT_FALSE(folder.empty());
    const std::string path = folder + "shots/deeper/two_rows.png";
    // Alphas of 255, 128, 0 and 6 over unlike colours would show any premultiplying or channel
    // swap.
    const uint8_t pixels[] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 9, 8, 7, 6};  // 2 x 2
    ASSERT_TRUE(WritePNG32(path.c_str(), pixels, 2, 2));
    uint32_t w = 0, h = 0;
    const std::vector<uint8_t> back = ReadBack(path, &w, &h);
    ASSERT_EQ(back.size(), sizeof pixels);
    EXPECT_EQ(w, 2u);
    EXPECT_EQ(h, 2u);
    EXPECT_EQ(std::vector<uint8_t>(pixels, pixels + sizeof pixels), back);
}

TEST(PngWriter, NamesOutsideTheAreasAreRefused) {
    const uint8_t pixel[] = {1, 2, 3, 4};
    EXPECT_FALSE(WritePNG32("/etc/velqor_should_not_exist.png", pixel, 1, 1));
    EXPECT_FALSE(WritePNG32("../../../../tmp/escape.png", pixel, 1, 1));
    // This name lies in the temporary area, so the refusal comes from the null pixels.
    EXPECT_FALSE(WritePNG32((TempFolder() + "x.png").c_str(), nullptr, 1, 1));
}

TEST(RotateRect, ARightAngleTurnsTheBoxAboutTheOrigin) {
    // Here (x, y) goes to (-y, x): the corner (10, 20) lands on (-20, 10), so the box spans -20 to
    // 0 across and 0 to 10 down.
    const tagZZRECT r = RotateRectAroundOrigin({0, 0, 10, 20}, 0, 0, 90, 0.00001);
    EXPECT_NEAR(r.left, -20.0f, 1e-4f);
    EXPECT_NEAR(r.top, 0.0f, 1e-4f);
    EXPECT_NEAR(r.right, 0.0f, 1e-4f);
    EXPECT_NEAR(r.bottom, 10.0f, 1e-4f);
    // An angle smaller than the last argument leaves the rectangle exactly as it was, hence the
    // exact comparisons.
    const tagZZRECT same = RotateRectAroundOrigin({1, 2, 10, 20}, 5, 5, 0.000001f, 0.00001);
    EXPECT_EQ(same.left, 1.0f);
    EXPECT_EQ(same.bottom, 20.0f);
}
