// A GL ES 2 backend that draws nothing and records what the renderer asked of
// GL: every call with its arguments, and for each draw the bytes of the vertices
// it drew. Tests check draw counts, state changes and vertex data with it.
#pragma once

#include "graphics/gl_api.h"

#include <cstdint>
#include <string>
#include <vector>

struct GLRecordedCall {
    std::string name;                // the GL function without its "gl" prefix
    std::vector<double> args;        // numeric arguments; pointers as their address
    std::vector<uint8_t> vertices;   // DrawArrays: the drawn vertices' bytes
    int32_t stride = 0;              // DrawArrays: the vertex size of the drawn data
};

class GLRecorder {
public:
    // Forgets the recorded calls (the made objects and the strings stay).
    void Clear() { calls.clear(); }
    // Starts again: no calls, no objects, the default strings.
    void Reset();

    // The calls named so, in order.
    std::vector<const GLRecordedCall*> Calls(const std::string& name) const;
    int32_t Count(const std::string& name) const;

    std::vector<GLRecordedCall> calls;
    // When false only draws are counted (benchmarks): no call is stored.
    bool record = true;
    int64_t drawCount = 0;

    // What GetString answers.
    std::string version = "OpenGL ES 2.0 recorder";
    std::string vendor = "velqor";
    std::string renderer = "recorder";
    std::string extensions;
    std::string glslVersion = "OpenGL ES GLSL ES 1.00";
    // When set, shaders whose source contains this text fail to compile.
    std::string failCompileMarker;

    // Internal state the recorder keeps to answer queries.
    struct Pointer {
        const void* data = nullptr;
        int32_t stride = 0;
        bool enabled = false;
    };
    Pointer attributes[16];
    uint32_t nextName = 1;
    uint32_t boundArrayBuffer = 0;
};

extern GLRecorder g_GLRecorder;

// The table of the recorder.
const GLApi& Recording_GLApi();
