// The overlay windows other than the debug views: frame times, log and command
// line, memory, audio, textures, texture groups and the flex panel editor.
#pragma once

#include "debug/overlay_frame.h"

#include <imgui.h>

#include <cstdint>
#include <string>
#include <vector>

class DBGControl;

// A scrolling series of (x, y) points: appends until full, then overwrites
// the oldest.
struct ScrollingBuffer {
    int32_t maxSize = 2000;
    int32_t offset = 0;
    std::vector<ImVec2> points;
    ScrollingBuffer() { points.reserve(static_cast<size_t>(maxSize)); }
    void AddPoint(float x, float y) {
        if (static_cast<int32_t>(points.size()) < maxSize) {
            points.push_back(ImVec2(x, y));
        } else {
            points[static_cast<size_t>(offset)] = ImVec2(x, y);
            offset = (offset + 1) % maxSize;
        }
    }
};

class FPSWindow : public DebugWindow {
public:
    FPSWindow() : DebugWindow("FPS", kOverlayFPS) {}
    void Render() override;
    // The sampling half of Render: buffers, time and the y limit (false while
    // the first frames are skipped).
    bool Sample(float deltaSeconds);

    std::vector<ScrollingBuffer> buffers;
    double yMaximum = 0.0;
    float time = 0.0f;
    float history = 10.0f;
    bool stacked = false;
    int32_t framesToSkip = 5;
    int32_t bufferCount = -1;
    int32_t colourMap = -1;
    std::vector<uint32_t> colourMapColours;
};

class VQLogWindow : public DebugWindow {
public:
    VQLogWindow();
    ~VQLogWindow();
    void Render() override;
    static int MyCallback(ImGuiInputTextCallbackData* data);
    static bool CandidateCompareFunc(const char* a, const char* b);

    // Runs one command line as Enter in the input does (history, echo, call).
    void Submit(const char* line);
    // Collects the candidates for a word; true when any were found.
    bool CollectCandidates(const char* word, int length);
    // Up (-1) or Down (+1) in the history; the entry's text, or null.
    const char* BrowseHistory(int direction);

    bool scrollToBottom = true;
    bool reclaimFocus = true;
    char input[1024] = {};
    bool scrollToHighlight = false;
    bool candidateMode = false;
    int32_t chosenCandidate = -1;
    int32_t highlightedCandidate = -1;
    int32_t lastWordLength = -1;
    ImVector<const char*> candidates;
    DBGControl* historyFirst = nullptr;
    DBGControl* historyLast = nullptr;
    DBGControl* historyPos = nullptr;

    static const char* ms_pPrefix;
    static int ms_nLenPrefix;
};

// Splits a command line in place into arguments (quotes kept); the count.
int VQLog_SplitArguments(char* line, char** argv, int maxArgs);
// Runs a split command and prints its result to the debug console.
void VQLog_RunCommand(int argc, char** argv);

class MemoryWindow : public DebugWindow {
public:
    MemoryWindow();
    void Render() override;
    // The sampling half of Render.
    void Sample();
    ImVector<double> allocated;
    ImVector<double> freeMem;
    ImVector<int> touched;
    ImVector<int> collected;
    int32_t frames = 0;
};

class VQAudioWindow : public DebugWindow {
public:
    VQAudioWindow() : DebugWindow("Audio", kOverlayAudio) {}
    void Render() override;
    struct RenderState {
        const float* samples = nullptr;
        int32_t sampleCount = 0;
        int32_t channelCount = 0;
        double minimum = 1.7976931348623157e308;
        double maximum = 2.2250738585072014e-308;
        int32_t currentChannel = 0;
    };
    static RenderState renderState;
    static bool enableDebugMode;
    // The names of the lines drawn last frame ("ch0", ...) and the rows listed.
    std::vector<std::string> lastLines;
    int32_t lastRows = 0;
};

class VQTextureView : public DebugWindow {
public:
    VQTextureView() : DebugWindow("Texture", kOverlayTexture) {}
    void Render() override;
    static void setNoTexFilter(const ImDrawList* list, const ImDrawCmd* cmd);
    static void storeDrawAlphaBlend(const ImDrawList* list, const ImDrawCmd* cmd);
    static void setDrawAlphaBlend(const ImDrawList* list, const ImDrawCmd* cmd);
    static void restoreDrawAlphaBlend(const ImDrawList* list, const ImDrawCmd* cmd);
    static void restoreTexFilter(const ImDrawList* list, const ImDrawCmd* cmd);

    int32_t textureIndex = 0;
    bool grid = true;
    bool drawAlpha = false;
    bool tooltipZoom = true;
    uint32_t savedBlend[4] = {};
    uint32_t savedFilters[2] = {};
    float dark[3] = {0.125f, 0.125f, 0.125f};
    float light[3] = {0.5f, 0.5f, 0.5f};
    int32_t zoom = 1;
    // What the last frame showed: the displayed image size, or -1 for no texture.
    float shownWidth = -1.0f;
};

class TextureGroupWindow : public DebugWindow {
public:
    TextureGroupWindow() : DebugWindow("Texture Groups", kOverlayTextureGroups) {}
    ~TextureGroupWindow();
    void Render() override;
    bool* prefetch = nullptr;
    int32_t prefetchLength = 0;
    std::vector<std::string> listed;  // group names listed last frame
};

struct FlexPanelNode;
class FlexPanelWindow : public DebugWindow {
public:
    FlexPanelWindow();
    ~FlexPanelWindow();
    void Render() override;
    void Parse();
    // Lays the root out and counts the boxes drawn (root included).
    int32_t Layout(float availableWidth, float availableHeight, float* scale);

    char* source = nullptr;
    uint64_t sourceSize = 16384;
    void* root = nullptr;
    const char* error = nullptr;
    bool dirty = true;
    int32_t lastBoxes = 0;
};

extern const char* const kFlexPanelDefaultSource;
extern const uint32_t g_colours[14];
