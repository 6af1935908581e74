/*
 * Opens one surfaceless EGL display for the process, makes GL ES 2 contexts with a pbuffer on it,
 * and builds the table of real GL entry points. The display and its configuration are shared by
 * the contexts, while an EGLHeadlessContext owns just its context and surface. Create opens the
 * display, makes context and pbuffer, then makes them current, undoing the earlier steps when a
 * later one fails. The Counted functions replace the plain entry points in the table, so
 * g_GLLiveObjects follows the objects that are made and deleted through it.
 */
#include "graphics/egl/egl_context.h"

#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <cstdio>

namespace {

// One display connection for the process: it is initialised on first use and
// kept, so that the driver stays loaded across the renderer's restarts.
EGLDisplay s_display = EGL_NO_DISPLAY;
// Chosen together with s_display and belonging to it; usable only once s_display is set.
EGLConfig s_config = nullptr;

bool OpenDisplay(std::string& error) {
    if (s_display != EGL_NO_DISPLAY) return true;
    auto getPlatformDisplay =
        reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(eglGetProcAddress("eglGetPlatformDisplayEXT"));
    EGLDisplay display = EGL_NO_DISPLAY;
    if (getPlatformDisplay != nullptr)
        display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    if (display == EGL_NO_DISPLAY) {
        error = "EGL: no surfaceless display";
        return false;
    }
    EGLint major = 0, minor = 0;
    // Failing here or below leaves s_display unset, so the next call goes through the whole
    // opening again.
    if (!eglInitialize(display, &major, &minor)) {
        char text[64];
        std::snprintf(text, sizeof text, "EGL: initialise failed (0x%x)", eglGetError());
        error = text;
        return false;
    }
    // The colour, depth and stencil sizes are minimums to EGL, so the configuration found may have
    // more bits than asked.
    const EGLint attributes[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                 EGL_RED_SIZE,     8,               EGL_GREEN_SIZE,      8,
                                 EGL_BLUE_SIZE,    8,               EGL_ALPHA_SIZE,      8,
                                 EGL_DEPTH_SIZE,   24,              EGL_STENCIL_SIZE,    8,
                                 EGL_NONE};
    EGLint count = 0;
    // eglChooseConfig also succeeds when nothing matches and then reports a count of 0, so both
    // results are tested.
    if (!eglChooseConfig(display, attributes, &s_config, 1, &count) || count < 1) {
        error = "EGL: no RGBA8 / depth 24 / stencil 8 pbuffer configuration";
        return false;
    }
    // Stored last, because a set s_display tells later calls that s_config is valid too.
    s_display = display;
    return true;
}

// Counting wrappers of the calls that make and delete GL objects.
GLuint CountedCreateShader(GLenum type) {
    const GLuint name = glCreateShader(type);
    if (name != 0) ++g_GLLiveObjects.shaders;
    return name;
}
void CountedDeleteShader(GLuint name) {
    // The name has to be tested before the deletion, since GL may forget it right after. Names GL
    // does not know as shaders leave the count alone.
    if (name != 0 && glIsShader(name)) --g_GLLiveObjects.shaders;
    glDeleteShader(name);
}
GLuint CountedCreateProgram() {
    const GLuint name = glCreateProgram();
    if (name != 0) ++g_GLLiveObjects.programs;
    return name;
}
void CountedDeleteProgram(GLuint name) {
    // Shaders and programs share one name space in GL, so this test also keeps a shader's name
    // from lowering the program count.
    if (name != 0 && glIsProgram(name)) --g_GLLiveObjects.programs;
    glDeleteProgram(name);
}
void CountedGenBuffers(GLsizei n, GLuint* names) {
    glGenBuffers(n, names);
    g_GLLiveObjects.buffers += n;
}
// GL skips zeros in the list, and so does the count: deleting {5, 0, 7} lowers it by 2.
void CountedDeleteBuffers(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.buffers;
    glDeleteBuffers(n, names);
}
void CountedGenTextures(GLsizei n, GLuint* names) {
    glGenTextures(n, names);
    g_GLLiveObjects.textures += n;
}
void CountedDeleteTextures(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.textures;
    glDeleteTextures(n, names);
}

void CountedGenFramebuffers(GLsizei n, GLuint* names) {
    glGenFramebuffers(n, names);
    g_GLLiveObjects.framebuffers += n;
}
void CountedDeleteFramebuffers(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.framebuffers;
    glDeleteFramebuffers(n, names);
}
void CountedGenRenderbuffers(GLsizei n, GLuint* names) {
    glGenRenderbuffers(n, names);
    g_GLLiveObjects.renderbuffers += n;
}
void CountedDeleteRenderbuffers(GLsizei n, const GLuint* names) {
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.renderbuffers;
    glDeleteRenderbuffers(n, names);
}

// The macro first points each member at the library function of the same name. The counting
// wrappers must be assigned after that, or the macro would overwrite them.
GLApi MakeTable() {
    GLApi api;
#define VQ_GL_REAL(ret, name, params, args) api.name = &gl##name;
    VQ_GL_FUNCTIONS(VQ_GL_REAL)
#undef VQ_GL_REAL
    api.CreateShader = &CountedCreateShader;
    api.DeleteShader = &CountedDeleteShader;
    api.CreateProgram = &CountedCreateProgram;
    api.DeleteProgram = &CountedDeleteProgram;
    api.GenBuffers = &CountedGenBuffers;
    api.DeleteBuffers = &CountedDeleteBuffers;
    api.GenTextures = &CountedGenTextures;
    api.DeleteTextures = &CountedDeleteTextures;
    api.GenFramebuffers = &CountedGenFramebuffers;
    api.DeleteFramebuffers = &CountedDeleteFramebuffers;
    api.GenRenderbuffers = &CountedGenRenderbuffers;
    api.DeleteRenderbuffers = &CountedDeleteRenderbuffers;
    return api;
}

}  // namespace

const GLApi& EGL_GLApi() {
    // Built on the first call and shared from then on, so the returned reference stays valid while
    // the program runs.
    static const GLApi table = MakeTable();
    return table;
}

EGLHeadlessContext::~EGLHeadlessContext() { Destroy(); }

bool EGLHeadlessContext::Create(int32_t width, int32_t height) {
    // A second Create replaces the old context; without this its handles would be overwritten and
    // leak.
    Destroy();
    m_error.clear();
    if (!OpenDisplay(m_error)) return false;
    if (!eglBindAPI(EGL_OPENGL_ES_API)) {
        m_error = "EGL: the GL ES API is not available";
        return false;
    }
    const EGLint contextAttributes[] = {EGL_CONTEXT_CLIENT_VERSION, 2, EGL_NONE};
    EGLContext context = eglCreateContext(s_display, s_config, EGL_NO_CONTEXT, contextAttributes);
    if (context == EGL_NO_CONTEXT) {
        m_error = "EGL: cannot create a GL ES 2 context";
        return false;
    }
    const EGLint surfaceAttributes[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    EGLSurface surface = eglCreatePbufferSurface(s_display, s_config, surfaceAttributes);
    if (surface == EGL_NO_SURFACE) {
        eglDestroyContext(s_display, context);
        m_error = "EGL: cannot create the pbuffer";
        return false;
    }
    if (!eglMakeCurrent(s_display, surface, surface, context)) {
        eglDestroySurface(s_display, surface);
        eglDestroyContext(s_display, context);
        m_error = "EGL: cannot make the context current";
        return false;
    }
    // The members are set only after full success, so a failed Create leaves IsCreated() false and
    // nothing for Destroy to release.
    m_context = context;
    m_surface = surface;
    m_width = width;
    m_height = height;
    return true;
}

void EGLHeadlessContext::Destroy() {
    if (m_context == nullptr) return;
    // EGL puts off destroying a context or surface that is still current, so they are released
    // from the thread first. The display stays open for the next Create.
    eglMakeCurrent(s_display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    eglDestroySurface(s_display, static_cast<EGLSurface>(m_surface));
    eglDestroyContext(s_display, static_cast<EGLContext>(m_context));
    m_context = nullptr;
    m_surface = nullptr;
}
