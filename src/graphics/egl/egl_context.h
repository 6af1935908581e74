// A GL ES 2 context made through EGL without a window: Mesa's surfaceless
// platform with a small pbuffer as the default framebuffer. Tests and headless
// runs draw into it on llvmpipe; nothing needs a display or a GPU.
#pragma once

#include "graphics/gl_api.h"

#include <cstdint>
#include <string>

class EGLHeadlessContext {
public:
    EGLHeadlessContext() = default;
    ~EGLHeadlessContext();
    EGLHeadlessContext(const EGLHeadlessContext&) = delete;
    EGLHeadlessContext& operator=(const EGLHeadlessContext&) = delete;

    // Makes a context with a width x height RGBA8 default framebuffer (24-bit
    // depth, 8-bit stencil) and makes it current. False, with Error() telling
    // why, when EGL offers no such context.
    bool Create(int32_t width, int32_t height);
    void Destroy();
    bool IsCreated() const { return m_context != nullptr; }
    const std::string& Error() const { return m_error; }
    int32_t Width() const { return m_width; }
    int32_t Height() const { return m_height; }

private:
    void* m_context = nullptr;
    void* m_surface = nullptr;
    int32_t m_width = 0;
    int32_t m_height = 0;
    std::string m_error;
};

// The table of the real GL ES library (object-counting wrappers included).
const GLApi& EGL_GLApi();
