// Fonts for the font and text tests: game images with a font chunk read by the
// loader, a monospaced test font, font files placed in a save area of the
// test's own, and the renderer over the recorder.
#pragma once

#include "font_writer.h"
#include "sprite_fixture.h"

#include "core/device_log.h"
#include "core/game_header.h"
#include "io/file_dirs.h"
#include "graphics/graphics_state.h"
#include "sprite/fonts.h"
#include "sprite/text.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Points the game-data globals at a built image and reads its font chunk.
inline bool LoadFontChunk(vqgame::Image& image, int32_t version) {
    uint8_t* base = image.bytes.data();
    g_pWADBaseAddress = base;
    g_nWADFileLength = image.bytes.size();
    g_pWADEndAddress = base + image.bytes.size();
    g_wadVersion = version;
    GameFile_ResetFailures();
    const uint32_t payload = image.At("FONT");
    const uint32_t size = image.U32(image.At("FONT@header") + 4);
    return Font_Load(base + payload, size, base);
}

// Glyphs for the codes first..last: each w x h on a page at x = 8 * index,
// advance `advance`; the space is empty.
inline std::vector<vqgame::GlyphSpec> MonoGlyphs(uint16_t first, uint16_t last, int16_t advance, int16_t height,
                                                 int16_t width = 6) {
    std::vector<vqgame::GlyphSpec> out;
    for (uint32_t c = first; c <= last; ++c) {
        vqgame::GlyphSpec g;
        g.ch = static_cast<uint16_t>(c);
        const bool space = c == ' ';
        g.x = static_cast<int16_t>(1 + 8 * (c - first));
        g.y = 1;
        g.w = space ? 0 : width;
        g.h = space ? 0 : height;
        g.shift = advance;
        g.offset = 1;
        out.push_back(g);
    }
    return out;
}

// A font file copied into a save area of the test's own (removed afterwards).
class FontFiles {
public:
    FontFiles() {
        const char* v = std::getenv("XDG_DATA_HOME");
        m_savedHome = v != nullptr ? std::string(v) : std::string("\x01");
        char templ[] = "/tmp/vq_fonts_XXXXXX";
        m_root = mkdtemp(templ);
        std::filesystem::create_directories(m_root + "/Velqor");
        setenv("XDG_DATA_HOME", m_root.c_str(), 1);
        File_ForgetCacheDir();
    }
    ~FontFiles() {
        if (m_savedHome == "\x01")
            unsetenv("XDG_DATA_HOME");
        else
            setenv("XDG_DATA_HOME", m_savedHome.c_str(), 1);
        File_ForgetCacheDir();
        std::filesystem::remove_all(m_root);
    }
    // Copies a system font file in under the name given.
    void Add(const std::string& name, const std::string& from) {
        std::filesystem::copy_file(from, m_root + "/Velqor/" + name);
    }
    void Write(const std::string& name, const std::string& bytes) {
        FILE* f = std::fopen((m_root + "/Velqor/" + name).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    }

private:
    std::string m_root;
    std::string m_savedHome;
};

inline const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
inline const char* kDejaVuMono = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf";

// The renderer over the recorder; fonts, the text state and the game image are
// forgotten afterwards.
class FontRecordingTest : public SpriteRecordingTest {
protected:
    void SetUp() override {
        SpriteRecordingTest::SetUp();
        Font_Init();
        GR_Text_ResetToDefault();
        Draw_Color = 0xFFFFFF;
        ConsoleCapture::Clear();
        m_savedLog = SetDeviceLogHook(ConsoleCapture::Hook);
    }
    void TearDown() override {
        SetDeviceLogHook(m_savedLog);
        Font_Init();
        FINALIZE_Graphics_Text();
        g_wadVersion = 0;
        SpriteRecordingTest::TearDown();
    }

    // Loads a font chunk of these slots in a game of the version.
    bool LoadFonts(const std::vector<std::optional<vqgame::FontSpec>>& slots, int32_t version = 17) {
        vqgame::GameWriter w(version);
        vqgame::AddFonts(w, slots);
        m_image = w.Build();
        return LoadFontChunk(m_image, version);
    }

    // A monospaced data font of codes 32..126 (advance, line height) in slot 0 on a
    // white page, made current.
    CFontVQ* Mono(int16_t advance = 8, int16_t height = 20) {
        vqgame::FontSpec f = vqgame::FontNamed("fnt_mono", "Mono", 12);
        f.glyphs = MonoGlyphs(32, 126, advance, height);
        EXPECT_TRUE(LoadFonts({f}));
        m_page = WhiteTexture(1024, 32);
        m_entry = ZZTPageEntry{0, 0, 1024, 32, 0, 0, 1024, 32, 1024, 32, static_cast<int16_t>(m_page)};
        Font_Data(0)->m_pTPE = &m_entry;
        GR_Text_Set_Font(0);
        return Font_Data(0);
    }

    vqgame::Image m_image;
    int32_t m_page = -1;
    ZZTPageEntry m_entry{};
    DeviceLogHook m_savedLog = nullptr;
};
