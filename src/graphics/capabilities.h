// What the GL implementation can do, read from its version and extension
// strings. Reading is a pure function of the two strings, so every branch can
// be checked whatever GL the tests run on; the device stores the result in the
// capability globals.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// True when name occurs in extensions as a whole word (the character after it
// is neither a letter, a digit nor an underscore); false for null arguments.
bool HasExtension(const char* extensions, const char* name);

struct GLCapabilities {
    int32_t versionMajor = 0;
    int32_t versionMinor = 0;
    bool versionFound = false;
    bool supportVBOs = false;
    bool supportNPOT = false;
    bool support24bitDepth = false;
    bool supportPackedDepthStencil = false;
    bool supportMinMaxBlending = false;
    bool supportDepthTexture = false;
    bool supportSeparate8bitStencil = false;
    bool supportLODBias = false;       // texture LOD bias (GL ES 1.x with the extension only)
    bool supportMinMaxLOD = false;     // minimum and maximum texture LOD (GL ES 3.0 and later)
    bool anisoExtension = false;       // the anisotropy extension is listed (the device then probes it)
    bool supportSubFourChannelIntSurfs = false;
    bool intSurfsUseSizedFormats = false;
    bool supportHalfFloatSurfs = false;
    bool supportSubFourChannelHalfFloatSurfs = false;
    bool halfFloatSurfsUseSizedFormats = false;
    bool supportFloatSurfs = false;
    bool supportSubFourChannelFloatSurfs = false;
    bool floatSurfsUseSizedFormats = false;
    bool appendDerivativesExtToShader = false;
    // The log lines, in order, as the device writes them.
    std::vector<std::string> log;
};

// Reads the capabilities from the GL version and extension strings (either may
// be null).
GLCapabilities ReadGLCapabilities(const char* version, const char* extensions);
