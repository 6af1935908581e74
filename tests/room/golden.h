// Golden images: a frame read back from the device is compared with a small PNG
// kept beside the tests, channel by channel with a tolerance of 1; a failure
// reports how many pixels differ. With VQ_REGENERATE_GOLDEN=1 in the
// environment the PNG is written from the frame instead (never set in CI).
#pragma once

#include "core/memory_manager.h"
#include "graphics/device.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace golden {

inline std::string Dir() {
    std::string here = __FILE__;
    return here.substr(0, here.find_last_of('/')) + "/golden/";
}

// The current target's pixels as RGBA rows, top row first (empty without a device).
inline std::vector<uint8_t> ReadFrame(int32_t w, int32_t h) {
    int32_t rw = w, rh = h, format = 0;
    uint8_t* p = Graphics::GrabScreenRect(0, 0, 0, 0, &rw, &rh, &format);
    if (p == nullptr) return {};
    std::vector<uint8_t> out(p, p + static_cast<size_t>(rw) * rh * 4);
    MemoryManager::Free(p);
    return out;
}

inline ::testing::AssertionResult Matches(const std::string& name, const std::vector<uint8_t>& rgba, int32_t w,
                                          int32_t h) {
    if (rgba.size() != static_cast<size_t>(w) * h * 4) return ::testing::AssertionFailure() << "no frame read back";
    const std::string path = Dir() + name + ".png";
    const char* regen = std::getenv("VQ_REGENERATE_GOLDEN");
    if (regen != nullptr && std::strcmp(regen, "1") == 0) {
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = static_cast<png_uint_32>(w);
        image.height = static_cast<png_uint_32>(h);
        image.format = PNG_FORMAT_RGBA;
        if (png_image_write_to_file(&image, path.c_str(), 0, rgba.data(), 0, nullptr) == 0)
            return ::testing::AssertionFailure() << "cannot write " << path;
        return ::testing::AssertionSuccess();
    }
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (png_image_begin_read_from_file(&image, path.c_str()) == 0)
        return ::testing::AssertionFailure() << "no golden image " << path << " (VQ_REGENERATE_GOLDEN=1 writes it)";
    image.format = PNG_FORMAT_RGBA;
    std::vector<uint8_t> want(PNG_IMAGE_SIZE(image));
    if (png_image_finish_read(&image, nullptr, want.data(), 0, nullptr) == 0 || image.width != static_cast<png_uint_32>(w) ||
        image.height != static_cast<png_uint_32>(h))
        return ::testing::AssertionFailure() << "golden image " << path << " unreadable or of another size";
    int64_t differing = 0, firstAt = -1;
    for (size_t i = 0; i < want.size(); i += 4) {
        bool same = true;
        for (size_t c = 0; c < 4; ++c) same = same && std::abs(int{want[i + c]} - int{rgba[i + c]}) <= 1;
        if (!same) {
            if (firstAt < 0) firstAt = static_cast<int64_t>(i / 4);
            ++differing;
        }
    }
    if (differing == 0) return ::testing::AssertionSuccess();
    // The frame as drawn, beside the temporary files, for a look at what differs.
    png_image out{};
    out.version = PNG_IMAGE_VERSION;
    out.width = static_cast<png_uint_32>(w);
    out.height = static_cast<png_uint_32>(h);
    out.format = PNG_FORMAT_RGBA;
    const std::string actual = "/tmp/velqor_golden_" + name + "_actual.png";
    png_image_write_to_file(&out, actual.c_str(), 0, rgba.data(), 0, nullptr);
    return ::testing::AssertionFailure() << name << ": " << differing << " pixel(s) differ by more than 1, the first at ("
                                         << firstAt % w << ", " << firstAt / w << "); the frame drawn is in " << actual;
}

}  // namespace golden
