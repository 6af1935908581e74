// The OpenGL ES 2 entry points the renderer calls, gathered in one table so that
// the device can draw through the real library (egl/) or through a recorder
// (null/) that tests inspect without a GL context.
#pragma once

#include <GLES2/gl2.h>

#include <cstdint>

// X(return type, name without the "gl" prefix, parameter list, argument list)
#define VQ_GL_FUNCTIONS(X)                                                                                  \
    X(void, Enable, (GLenum cap), (cap))                                                                    \
    X(void, Disable, (GLenum cap), (cap))                                                                   \
    X(void, DepthMask, (GLboolean flag), (flag))                                                            \
    X(void, DepthFunc, (GLenum func), (func))                                                               \
    X(void, DepthRangef, (GLfloat n, GLfloat f), (n, f))                                                    \
    X(void, BlendFuncSeparate, (GLenum sc, GLenum dc, GLenum sa, GLenum da), (sc, dc, sa, da))              \
    X(void, BlendEquationSeparate, (GLenum c, GLenum a), (c, a))                                            \
    X(void, FrontFace, (GLenum mode), (mode))                                                               \
    X(void, ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))                  \
    X(void, StencilOp, (GLenum f, GLenum zf, GLenum zp), (f, zf, zp))                                       \
    X(void, StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))                          \
    X(void, StencilMask, (GLuint mask), (mask))                                                             \
    X(void, ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))                         \
    X(void, ClearDepthf, (GLfloat d), (d))                                                                  \
    X(void, ClearStencil, (GLint s), (s))                                                                   \
    X(void, Clear, (GLbitfield mask), (mask))                                                               \
    X(void, Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                               \
    X(void, Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))                                \
    X(void, ReadPixels, (GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p),              \
      (x, y, w, h, f, t, p))                                                                                \
    X(void, PixelStorei, (GLenum pname, GLint param), (pname, param))                                       \
    X(const GLubyte*, GetString, (GLenum name), (name))                                                     \
    X(void, GetIntegerv, (GLenum pname, GLint* data), (pname, data))                                        \
    X(void, GetFloatv, (GLenum pname, GLfloat* data), (pname, data))                                        \
    X(GLenum, GetError, (), ())                                                                             \
    X(void, ActiveTexture, (GLenum unit), (unit))                                                           \
    X(void, BindTexture, (GLenum target, GLuint tex), (target, tex))                                        \
    X(void, GenTextures, (GLsizei n, GLuint* names), (n, names))                                            \
    X(void, DeleteTextures, (GLsizei n, const GLuint* names), (n, names))                                   \
    X(void, TexParameterf, (GLenum target, GLenum pname, GLfloat v), (target, pname, v))                    \
    X(void, TexParameteri, (GLenum target, GLenum pname, GLint v), (target, pname, v))                      \
    X(void, TexImage2D, (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border,    \
                         GLenum format, GLenum type, const void* pixels),                                   \
      (target, level, internal, w, h, border, format, type, pixels))                                       \
    X(void, TexSubImage2D, (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h,             \
                            GLenum format, GLenum type, const void* pixels),                                \
      (target, level, x, y, w, h, format, type, pixels))                                                   \
    X(void, CompressedTexImage2D, (GLenum target, GLint level, GLenum internal, GLsizei w, GLsizei h,       \
                                   GLint border, GLsizei size, const void* data),                           \
      (target, level, internal, w, h, border, size, data))                                                 \
    X(GLuint, CreateShader, (GLenum type), (type))                                                          \
    X(void, ShaderSource, (GLuint s, GLsizei n, const GLchar* const* src, const GLint* len),                \
      (s, n, src, len))                                                                                     \
    X(void, CompileShader, (GLuint s), (s))                                                                 \
    X(void, GetShaderiv, (GLuint s, GLenum pname, GLint* v), (s, pname, v))                                 \
    X(void, GetShaderInfoLog, (GLuint s, GLsizei size, GLsizei* len, GLchar* log), (s, size, len, log))     \
    X(void, DeleteShader, (GLuint s), (s))                                                                  \
    X(GLuint, CreateProgram, (), ())                                                                        \
    X(void, AttachShader, (GLuint p, GLuint s), (p, s))                                                     \
    X(void, LinkProgram, (GLuint p), (p))                                                                   \
    X(void, GetProgramiv, (GLuint p, GLenum pname, GLint* v), (p, pname, v))                                \
    X(void, GetProgramInfoLog, (GLuint p, GLsizei size, GLsizei* len, GLchar* log), (p, size, len, log))    \
    X(void, DeleteProgram, (GLuint p), (p))                                                                 \
    X(void, UseProgram, (GLuint p), (p))                                                                    \
    X(GLint, GetAttribLocation, (GLuint p, const GLchar* name), (p, name))                                  \
    X(GLint, GetUniformLocation, (GLuint p, const GLchar* name), (p, name))                                 \
    X(void, GetActiveUniform,                                                                               \
      (GLuint p, GLuint i, GLsizei size, GLsizei* len, GLint* count, GLenum* type, GLchar* name),           \
      (p, i, size, len, count, type, name))                                                                 \
    X(void, Uniform1i, (GLint loc, GLint v), (loc, v))                                                      \
    X(void, Uniform1iv, (GLint loc, GLsizei n, const GLint* v), (loc, n, v))                                \
    X(void, Uniform2iv, (GLint loc, GLsizei n, const GLint* v), (loc, n, v))                                \
    X(void, Uniform3iv, (GLint loc, GLsizei n, const GLint* v), (loc, n, v))                                \
    X(void, Uniform4iv, (GLint loc, GLsizei n, const GLint* v), (loc, n, v))                                \
    X(void, Uniform1fv, (GLint loc, GLsizei n, const GLfloat* v), (loc, n, v))                              \
    X(void, Uniform2fv, (GLint loc, GLsizei n, const GLfloat* v), (loc, n, v))                              \
    X(void, Uniform3fv, (GLint loc, GLsizei n, const GLfloat* v), (loc, n, v))                              \
    X(void, Uniform4fv, (GLint loc, GLsizei n, const GLfloat* v), (loc, n, v))                              \
    X(void, UniformMatrix2fv, (GLint loc, GLsizei n, GLboolean t, const GLfloat* v), (loc, n, t, v))        \
    X(void, UniformMatrix3fv, (GLint loc, GLsizei n, GLboolean t, const GLfloat* v), (loc, n, t, v))        \
    X(void, UniformMatrix4fv, (GLint loc, GLsizei n, GLboolean t, const GLfloat* v), (loc, n, t, v))        \
    X(void, EnableVertexAttribArray, (GLuint i), (i))                                                       \
    X(void, DisableVertexAttribArray, (GLuint i), (i))                                                      \
    X(void, VertexAttribPointer, (GLuint i, GLint size, GLenum type, GLboolean norm, GLsizei stride,        \
                                  const void* ptr),                                                         \
      (i, size, type, norm, stride, ptr))                                                                   \
    X(void, DrawArrays, (GLenum mode, GLint first, GLsizei count), (mode, first, count))                    \
    X(void, GenBuffers, (GLsizei n, GLuint* names), (n, names))                                             \
    X(void, DeleteBuffers, (GLsizei n, const GLuint* names), (n, names))                                    \
    X(void, BindBuffer, (GLenum target, GLuint b), (target, b))                                             \
    X(void, BufferData, (GLenum target, GLsizeiptr size, const void* data, GLenum usage),                   \
      (target, size, data, usage))                                                                          \
    X(void, BindFramebuffer, (GLenum target, GLuint fb), (target, fb))                                      \
    X(void, GenFramebuffers, (GLsizei n, GLuint* names), (n, names))                                        \
    X(void, DeleteFramebuffers, (GLsizei n, const GLuint* names), (n, names))                               \
    X(void, FramebufferTexture2D, (GLenum target, GLenum att, GLenum textarget, GLuint tex, GLint level),   \
      (target, att, textarget, tex, level))                                                                 \
    X(GLenum, CheckFramebufferStatus, (GLenum target), (target))                                            \
    X(void, GenRenderbuffers, (GLsizei n, GLuint* names), (n, names))                                       \
    X(void, DeleteRenderbuffers, (GLsizei n, const GLuint* names), (n, names))                              \
    X(void, BindRenderbuffer, (GLenum target, GLuint rb), (target, rb))                                     \
    X(void, RenderbufferStorage, (GLenum target, GLenum internal, GLsizei w, GLsizei h),                    \
      (target, internal, w, h))                                                                             \
    X(void, FramebufferRenderbuffer, (GLenum target, GLenum att, GLenum rbtarget, GLuint rb),               \
      (target, att, rbtarget, rb))

// One function pointer for each entry of VQ_GL_FUNCTIONS, under the name without "gl": the
// DepthFunc entry becomes a member DepthFunc that takes a GLenum and returns nothing. An entry
// point added to the list gets its member here and its library address in MakeTable of
// egl_context.cpp without further edits; one that makes or deletes objects also needs a counting
// wrapper there. The struct holds nothing but pointers, so assigning a whole table switches all
// entry points at once.
struct GLApi {
// The brackets around *name make the member a pointer to a function instead of a function that
// returns a pointer. The args column goes unused here, but the macro must accept it because the
// list hands four arguments to X. The null initialiser makes an empty table recognisable: the
// GLSLShader destructor tests DeleteProgram before it deletes GL objects. Calling through a null
// member is undefined, so a backend has to be in place before the first GL call.
#define VQ_GL_MEMBER(ret, name, params, args) ret(*name) params = nullptr;
    // Expands to one declaration per entry, in the order of the list. MakeTable expands the same
    // list to fill the members, so the two cannot drift apart.
    VQ_GL_FUNCTIONS(VQ_GL_MEMBER)
#undef VQ_GL_MEMBER
};

// The table the renderer draws through. Empty until a backend is installed.
extern GLApi g_GL;

// GL objects alive in the installed backend, counted where they are made and
// deleted; a renderer that restarts must bring every count back to where it was.
struct GLObjectCounts {
    // Rises when CreateShader returns a name other than 0 and falls when DeleteShader gets a name
    // that GL still knows as a shader. A GLSLShader that was built holds two of these until its
    // DeleteGLObjects runs, because the shader objects are kept after linking. The counters are
    // signed, so a deletion without a counted creation shows as a negative number instead of
    // wrapping round to a huge one.
    int64_t shaders = 0;
    // Counted like the shaders, with one for each built GLSLShader. A program that fails to link
    // still counts until its record is deleted, since creation and not linking raises the number.
    int64_t programs = 0;
    // Rises by the n passed to GenBuffers and falls by the number of names other than 0 passed to
    // DeleteBuffers. Generating three and deleting two of them along with a 0 leaves 1.
    int64_t buffers = 0;
    // Counts names, not storage: a texture is included from GenTextures on, before it is bound or
    // given an image, and its size makes no difference.
    int64_t textures = 0;
    // The default framebuffer of a context is not included. Its name is 0, which GenFramebuffers
    // does not hand out and the deleting wrapper skips.
    int64_t framebuffers = 0;
    // Independent of the framebuffer count: deleting a framebuffer does not delete the
    // renderbuffers attached to it, so each must be deleted by its own call to bring this back
    // down.
    int64_t renderbuffers = 0;
};
// One set of counters for the process, not one per context. The wrappers in egl_context.cpp update
// it, so a direct gl call that bypasses the table goes uncounted. Destroying a context frees its
// objects without passing through the wrappers; delete them through the table first, or the counts
// stay raised. The fields are plain integers without locking, so objects must not be made or
// deleted from two threads at once.
extern GLObjectCounts g_GLLiveObjects;
