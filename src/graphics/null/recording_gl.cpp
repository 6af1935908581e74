/*
 * Implements the GL function table with functions that write their name and numeric arguments into
 * g_GLRecorder instead of drawing. Record is the common path: it appends a call and returns it, so
 * that uniform uploads and draws can attach more data. Queries get fixed, successful answers, so a
 * renderer can start up and run without a GL context. Object names come from one counter in the
 * recorder, and g_GLLiveObjects tracks how many objects of each kind exist. Draws depend on
 * earlier calls, because the vertex pointer and the bound array buffer decide whether vertices can
 * be copied. All state is global and unlocked, so calls must come from one thread at a time.
 */
#include "graphics/null/recording_gl.h"

#include <algorithm>
#include <cstring>
#include <type_traits>

// The one recorder that the table's functions write to; tests change its fields to steer the
// answers.
GLRecorder g_GLRecorder;

// Assigning a fresh object also turns record back on, clears the failure marker and restarts names
// at 1. Pointers from Calls and text from GetString are invalid afterwards.
void GLRecorder::Reset() {
    *this = GLRecorder();
}

// The pointers lead into the calls vector, so use them before anything else is recorded or
// cleared.
std::vector<const GLRecordedCall*> GLRecorder::Calls(const std::string& name) const {
    std::vector<const GLRecordedCall*> out;
    for (const GLRecordedCall& call : calls)
        if (call.name == name) out.push_back(&call);
    return out;
}

// Looks only at stored calls, so it gives 0 while record is off; drawCount still counts draws
// then.
int32_t GLRecorder::Count(const std::string& name) const {
    return static_cast<int32_t>(
        std::count_if(calls.begin(), calls.end(), [&](const GLRecordedCall& c) { return c.name == name; }));
}

namespace {

// The attribute locations and uniforms the recorder's programs have: the
// built-in names each get a fixed slot, so that a program "has" them all.
const char* const kAttributes[] = {"in_Position", "in_Colour", "in_TextureCoord", "in_Normal"};

// Brings every argument to one type so that a call can hold them in a single vector. Pointers need
// the step through uintptr_t because they cannot be cast to double directly; 32-bit integers fit a
// double exactly.
template <typename T>
double AsNumber(T value) {
    if constexpr (std::is_pointer_v<T>)
        return static_cast<double>(reinterpret_cast<uintptr_t>(value));
    else
        return static_cast<double>(value);
}

// Returns the stored call so the caller can add to it, or null when recording is off, which
// callers that use the result must check. The next recorded call may move the vector's storage, so
// the pointer must not be kept.
template <typename... A>
GLRecordedCall* Record(const char* name, A... args) {
    if (!g_GLRecorder.record) return nullptr;
    GLRecordedCall call;
    call.name = name;
    (call.args.push_back(AsNumber(args)), ...);
    g_GLRecorder.calls.push_back(std::move(call));
    return &g_GLRecorder.calls.back();
}

// Defines a function that does nothing but record. For Enable it gives void RecEnable(GLenum cap)
// with the body Record("Enable", cap).
#define VQ_REC_VOID(name, params, args)  \
    void Rec##name params { Record(#name, VQ_UNPACK args); }
// Strips the parentheses around the args list, which are needed to pass several arguments through
// one macro parameter.
#define VQ_UNPACK(...) __VA_ARGS__

// The names here must match those in VQ_GL_FUNCTIONS, because MakeTable forms the function names
// from that list.
VQ_REC_VOID(Enable, (GLenum cap), (cap))
VQ_REC_VOID(Disable, (GLenum cap), (cap))
VQ_REC_VOID(DepthMask, (GLboolean flag), (flag))
VQ_REC_VOID(DepthFunc, (GLenum func), (func))
VQ_REC_VOID(DepthRangef, (GLfloat n, GLfloat f), (n, f))
VQ_REC_VOID(BlendFuncSeparate, (GLenum sc, GLenum dc, GLenum sa, GLenum da), (sc, dc, sa, da))
VQ_REC_VOID(BlendEquationSeparate, (GLenum c, GLenum a), (c, a))
VQ_REC_VOID(FrontFace, (GLenum mode), (mode))
VQ_REC_VOID(ColorMask, (GLboolean r, GLboolean g, GLboolean b, GLboolean a), (r, g, b, a))
VQ_REC_VOID(StencilOp, (GLenum f, GLenum zf, GLenum zp), (f, zf, zp))
VQ_REC_VOID(StencilFunc, (GLenum func, GLint ref, GLuint mask), (func, ref, mask))
VQ_REC_VOID(StencilMask, (GLuint mask), (mask))
VQ_REC_VOID(ClearColor, (GLfloat r, GLfloat g, GLfloat b, GLfloat a), (r, g, b, a))
VQ_REC_VOID(ClearDepthf, (GLfloat d), (d))
VQ_REC_VOID(ClearStencil, (GLint s), (s))
VQ_REC_VOID(Clear, (GLbitfield mask), (mask))
VQ_REC_VOID(Viewport, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
VQ_REC_VOID(Scissor, (GLint x, GLint y, GLsizei w, GLsizei h), (x, y, w, h))
VQ_REC_VOID(PixelStorei, (GLenum pname, GLint param), (pname, param))
VQ_REC_VOID(ActiveTexture, (GLenum unit), (unit))
VQ_REC_VOID(BindTexture, (GLenum target, GLuint tex), (target, tex))
VQ_REC_VOID(TexParameterf, (GLenum target, GLenum pname, GLfloat v), (target, pname, v))
VQ_REC_VOID(TexParameteri, (GLenum target, GLenum pname, GLint v), (target, pname, v))
// Uploads keep their sizes and formats, not the pixels.
void RecTexImage2D(GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
                   GLenum type, const void*) {
    // Width and height are args[3] and args[4] here, but args[4] and args[5] in TexSubImage2D,
    // where the x and y offsets come first.
    Record("TexImage2D", target, level, internal, w, h, border, format, type);
}
void RecTexSubImage2D(GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format,
                      GLenum type, const void*) {
    Record("TexSubImage2D", target, level, x, y, w, h, format, type);
}
void RecCompressedTexImage2D(GLenum target, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint border,
                             GLsizei size, const void*) {
    // The byte size comes last, as args[6]; the compressed data itself is dropped.
    Record("CompressedTexImage2D", target, level, internal, w, h, border, size);
}
VQ_REC_VOID(CompileShader, (GLuint s), (s))
VQ_REC_VOID(AttachShader, (GLuint p, GLuint s), (p, s))
VQ_REC_VOID(LinkProgram, (GLuint p), (p))
VQ_REC_VOID(UseProgram, (GLuint p), (p))
VQ_REC_VOID(Uniform1i, (GLint loc, GLint v), (loc, v))
VQ_REC_VOID(BindFramebuffer, (GLenum target, GLuint fb), (target, fb))
VQ_REC_VOID(FramebufferTexture2D, (GLenum target, GLenum att, GLenum textarget, GLuint tex, GLint level),
            (target, att, textarget, tex, level))
VQ_REC_VOID(BindRenderbuffer, (GLenum target, GLuint rb), (target, rb))
VQ_REC_VOID(RenderbufferStorage, (GLenum target, GLenum internal, GLsizei w, GLsizei h), (target, internal, w, h))
VQ_REC_VOID(FramebufferRenderbuffer, (GLenum target, GLenum att, GLenum rbtarget, GLuint rb),
            (target, att, rbtarget, rb))
GLenum RecCheckFramebufferStatus(GLenum target) {
    Record("CheckFramebufferStatus", target);
    // Reports every framebuffer as complete, whatever was attached, so the renderer's setup goes
    // on.
    return GL_FRAMEBUFFER_COMPLETE;
}
void RecGenFramebuffers(GLsizei n, GLuint* names) {
    Record("GenFramebuffers", n);
    // All kinds of objects draw on the same counter, so a texture and a buffer never share a name
    // between resets. Counting starts at 1 because 0 means no object in GL.
    for (GLsizei i = 0; i < n; ++i) names[i] = g_GLRecorder.nextName++;
    g_GLLiveObjects.framebuffers += n;
}
void RecDeleteFramebuffers(GLsizei n, const GLuint* names) {
    Record("DeleteFramebuffers", n);
    // GL ignores name 0 in a delete, so it must not lower the live count.
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.framebuffers;
}
void RecGenRenderbuffers(GLsizei n, GLuint* names) {
    Record("GenRenderbuffers", n);
    for (GLsizei i = 0; i < n; ++i) names[i] = g_GLRecorder.nextName++;
    g_GLLiveObjects.renderbuffers += n;
}
void RecDeleteRenderbuffers(GLsizei n, const GLuint* names) {
    Record("DeleteRenderbuffers", n);
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.renderbuffers;
}

// Uniform uploads record the location, the count and the values sent.
template <typename T>
void RecordUniform(const char* name, GLint loc, GLsizei n, int32_t per, const T* v) {
    // The values follow the location and the count, so Uniform2fv with n = 3 gives 2 + 6 = 8
    // arguments. Here n counts vectors or matrices, and per is the number of values in each.
    GLRecordedCall* call = Record(name, loc, n);
    if (call == nullptr || v == nullptr) return;
    for (int32_t i = 0; i < n * per; ++i) call->args.push_back(static_cast<double>(v[i]));
}
void RecUniform1iv(GLint l, GLsizei n, const GLint* v) { RecordUniform("Uniform1iv", l, n, 1, v); }
void RecUniform2iv(GLint l, GLsizei n, const GLint* v) { RecordUniform("Uniform2iv", l, n, 2, v); }
void RecUniform3iv(GLint l, GLsizei n, const GLint* v) { RecordUniform("Uniform3iv", l, n, 3, v); }
void RecUniform4iv(GLint l, GLsizei n, const GLint* v) { RecordUniform("Uniform4iv", l, n, 4, v); }
void RecUniform1fv(GLint l, GLsizei n, const GLfloat* v) { RecordUniform("Uniform1fv", l, n, 1, v); }
void RecUniform2fv(GLint l, GLsizei n, const GLfloat* v) { RecordUniform("Uniform2fv", l, n, 2, v); }
void RecUniform3fv(GLint l, GLsizei n, const GLfloat* v) { RecordUniform("Uniform3fv", l, n, 3, v); }
void RecUniform4fv(GLint l, GLsizei n, const GLfloat* v) { RecordUniform("Uniform4fv", l, n, 4, v); }
// The transpose flag of the matrix uploads is not recorded; the values are stored in the order
// they were sent.
void RecUniformMatrix2fv(GLint l, GLsizei n, GLboolean, const GLfloat* v) { RecordUniform("UniformMatrix2fv", l, n, 4, v); }
void RecUniformMatrix3fv(GLint l, GLsizei n, GLboolean, const GLfloat* v) { RecordUniform("UniformMatrix3fv", l, n, 9, v); }
void RecUniformMatrix4fv(GLint l, GLsizei n, GLboolean, const GLfloat* v) { RecordUniform("UniformMatrix4fv", l, n, 16, v); }

void RecReadPixels(GLint x, GLint y, GLsizei w, GLsizei h, GLenum f, GLenum t, void* p) {
    // Nothing is drawn: the caller's block is left as it was.
    Record("ReadPixels", x, y, w, h, f, t);
}

// The text belongs to g_GLRecorder, so the returned pointer holds only until that string is
// changed or the recorder is reset. Names outside the five cases give null.
const GLubyte* RecGetString(GLenum name) {
    Record("GetString", name);
    const std::string* text = nullptr;
    switch (name) {
        case GL_VERSION: text = &g_GLRecorder.version; break;
        case GL_VENDOR: text = &g_GLRecorder.vendor; break;
        case GL_RENDERER: text = &g_GLRecorder.renderer; break;
        case GL_EXTENSIONS: text = &g_GLRecorder.extensions; break;
        case GL_SHADING_LANGUAGE_VERSION: text = &g_GLRecorder.glslVersion; break;
        default: return nullptr;
    }
    return reinterpret_cast<const GLubyte*>(text->c_str());
}

// Writes a single integer: 4096 for the largest texture size and 0 for everything else.
void RecGetIntegerv(GLenum pname, GLint* data) {
    Record("GetIntegerv", pname);
    if (data == nullptr) return;
    *data = pname == GL_MAX_TEXTURE_SIZE ? 4096 : 0;
}
void RecGetFloatv(GLenum pname, GLfloat* data) {
    Record("GetFloatv", pname);
    if (data != nullptr) *data = 1.0f;
}
// Not recorded, so error checks between calls do not show up in the list.
GLenum RecGetError() { return GL_NO_ERROR; }

void RecGenTextures(GLsizei n, GLuint* names) {
    Record("GenTextures", n);
    for (GLsizei i = 0; i < n; ++i) names[i] = g_GLRecorder.nextName++;
    g_GLLiveObjects.textures += n;
}
void RecDeleteTextures(GLsizei n, const GLuint* names) {
    Record("DeleteTextures", n);
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.textures;
}
void RecGenBuffers(GLsizei n, GLuint* names) {
    Record("GenBuffers", n);
    for (GLsizei i = 0; i < n; ++i) names[i] = g_GLRecorder.nextName++;
    g_GLLiveObjects.buffers += n;
}
void RecDeleteBuffers(GLsizei n, const GLuint* names) {
    Record("DeleteBuffers", n);
    for (GLsizei i = 0; i < n; ++i)
        if (names[i] != 0) --g_GLLiveObjects.buffers;
}
void RecBindBuffer(GLenum target, GLuint b) {
    Record("BindBuffer", target, b);
    // Only the array buffer matters later: RecDrawArrays uses it to tell a client memory address
    // from an offset into a buffer.
    if (target == GL_ARRAY_BUFFER) g_GLRecorder.boundArrayBuffer = b;
}
void RecBufferData(GLenum target, GLsizeiptr size, const void* data, GLenum usage) {
    // Keeps the size as args[1] and the usage as args[2]; the contents are not copied, so draws
    // from a bound buffer store no vertices.
    Record("BufferData", target, size, usage);
}

// Shaders compile unless their source holds the failure marker.
struct RecShader {
    GLuint name;
    bool ok;
};
// A static inside the function is built on first use, so it does not depend on the order in which
// globals are set up.
std::vector<RecShader>& Shaders() {
    static std::vector<RecShader> shaders;
    return shaders;
}

GLuint RecCreateShader(GLenum type) {
    Record("CreateShader", type);
    ++g_GLLiveObjects.shaders;
    const GLuint name = g_GLRecorder.nextName++;
    // A shader counts as good until RecShaderSource finds the marker in its source.
    Shaders().push_back({name, true});
    return name;
}
void RecShaderSource(GLuint s, GLsizei n, const GLchar* const* src, const GLint*) {
    Record("ShaderSource", s, n);
    bool ok = true;
    // The marker is looked for when the source is set, not at CompileShader, so a test must set it
    // beforehand. The empty check is needed because strstr finds an empty text in any source. Each
    // piece is searched alone, so a marker split across two pieces is not found.
    if (!g_GLRecorder.failCompileMarker.empty())
        for (GLsizei i = 0; i < n; ++i)
            if (std::strstr(src[i], g_GLRecorder.failCompileMarker.c_str()) != nullptr) ok = false;
    for (RecShader& shader : Shaders())
        if (shader.name == s) shader.ok = ok;
}
void RecGetShaderiv(GLuint s, GLenum pname, GLint* v) {
    Record("GetShaderiv", s, pname);
    // A name that is not in the list is reported as compiled.
    bool ok = true;
    for (const RecShader& shader : Shaders())
        if (shader.name == s) ok = shader.ok;
    if (pname == GL_COMPILE_STATUS) *v = ok ? GL_TRUE : GL_FALSE;
    else if (pname == GL_INFO_LOG_LENGTH) *v = ok ? 0 : 16;
    else *v = 0;
}
void RecGetShaderInfoLog(GLuint s, GLsizei size, GLsizei* len, GLchar* log) {
    Record("GetShaderInfoLog", s, size);
    const char* text = "recorded failure";
    if (size > 0) {
        std::strncpy(log, text, static_cast<size_t>(size) - 1);
        // strncpy adds no terminator when the text does not fit, so the last byte is set by hand;
        // a size of 8 yields "recorde".
        log[size - 1] = '\0';
    }
    if (len != nullptr) *len = static_cast<GLsizei>(std::strlen(log));
}
void RecDeleteShader(GLuint s) {
    Record("DeleteShader", s);
    auto& shaders = Shaders();
    // The live count drops only when the name is found, so deleting 0 or the same shader twice
    // changes nothing. The loop ends right after the erase, because the indexes have shifted.
    for (size_t i = 0; i < shaders.size(); ++i)
        if (shaders[i].name == s) {
            shaders.erase(shaders.begin() + static_cast<std::ptrdiff_t>(i));
            --g_GLLiveObjects.shaders;
            return;
        }
}
GLuint RecCreateProgram() {
    Record("CreateProgram");
    ++g_GLLiveObjects.programs;
    return g_GLRecorder.nextName++;
}
// Linking succeeds for every program. Other queries give 0, so a loop over the active uniforms has
// nothing to visit.
void RecGetProgramiv(GLuint p, GLenum pname, GLint* v) {
    Record("GetProgramiv", p, pname);
    *v = pname == GL_LINK_STATUS ? GL_TRUE : 0;
}
void RecGetProgramInfoLog(GLuint p, GLsizei size, GLsizei* len, GLchar* log) {
    Record("GetProgramInfoLog", p, size);
    if (size > 0) log[0] = '\0';
    if (len != nullptr) *len = 0;
}
void RecDeleteProgram(GLuint p) {
    Record("DeleteProgram", p);
    if (p != 0) --g_GLLiveObjects.programs;
}
GLint RecGetAttribLocation(GLuint p, const GLchar* name) {
    Record("GetAttribLocation", p);
    // The location is the index in kAttributes, which puts in_Position at 0, where RecDrawArrays
    // expects it. The bound must match the length of that array.
    for (GLint i = 0; i < 4; ++i)
        if (std::strcmp(kAttributes[i], name) == 0) return i;
    return -1;
}
// Every uniform name has a location: a small hash kept away from -1.
GLint RecGetUniformLocation(GLuint p, const GLchar* name) {
    Record("GetUniformLocation", p);
    // An FNV-1a hash of the name alone: the program is not mixed in, so a uniform has the same
    // location in every program.
    uint32_t h = 2166136261u;
    for (const char* c = name; *c != '\0'; ++c) h = (h ^ static_cast<uint8_t>(*c)) * 16777619u;
    // Keeping 15 bits gives 0 to 32767, so the result can never be the -1 that means not found.
    return static_cast<GLint>(h & 0x7FFF);
}
void RecGetActiveUniform(GLuint p, GLuint i, GLsizei size, GLsizei* len, GLint* count, GLenum* type, GLchar* name) {
    Record("GetActiveUniform", p, i);
    if (size > 0) name[0] = '\0';
    if (len != nullptr) *len = 0;
    *count = 0;
    *type = GL_FLOAT;
}

void RecEnableVertexAttribArray(GLuint i) {
    Record("EnableVertexAttribArray", i);
    // The attributes array has 16 entries; a higher index is still recorded as a call but changes
    // no state.
    if (i < 16) g_GLRecorder.attributes[i].enabled = true;
}
void RecDisableVertexAttribArray(GLuint i) {
    Record("DisableVertexAttribArray", i);
    if (i < 16) g_GLRecorder.attributes[i].enabled = false;
}
void RecVertexAttribPointer(GLuint i, GLint size, GLenum type, GLboolean norm, GLsizei stride, const void* ptr) {
    Record("VertexAttribPointer", i, size, type, norm, stride, ptr);
    // Replaces the pointer and stride but carries the enabled flag over, as GL keeps the two
    // settings apart. Only the address is stored, and the memory is read at the draw.
    if (i < 16) g_GLRecorder.attributes[i] = {ptr, stride, g_GLRecorder.attributes[i].enabled};
}

void RecDrawArrays(GLenum mode, GLint first, GLsizei count) {
    // Counted before Record so that draws are tallied even when no calls are stored.
    ++g_GLRecorder.drawCount;
    GLRecordedCall* call = Record("DrawArrays", mode, first, count);
    if (call == nullptr) return;
    // The position attribute starts each interleaved vertex: copy the vertices
    // drawn from client memory (a bound buffer's data is not kept).
    const GLRecorder::Pointer& position = g_GLRecorder.attributes[0];
    // With an array buffer bound, data is an offset and not an address, so it must not be read.
    if (g_GLRecorder.boundArrayBuffer != 0 || position.data == nullptr || count <= 0) return;
    // The copy is taken now because client memory may be reused after the draw. With a stride of
    // 24, first 6 and count 3, it starts at byte 144 and takes 72 bytes.
    const uint8_t* start = static_cast<const uint8_t*>(position.data) + static_cast<size_t>(first) * position.stride;
    call->vertices.assign(start, start + static_cast<size_t>(count) * position.stride);
    call->stride = position.stride;
}

GLApi MakeTable() {
    GLApi api;
// Expands once for each function in VQ_GL_FUNCTIONS, so adding one to that list without a matching
// Rec function here fails to compile.
#define VQ_GL_REC(ret, name, params, args) api.name = &Rec##name;
    VQ_GL_FUNCTIONS(VQ_GL_REC)
#undef VQ_GL_REC
    return api;
}

}  // namespace

const GLApi& Recording_GLApi() {
    // Built on the first call and shared from then on, so callers may keep the reference.
    static const GLApi table = MakeTable();
    return table;
}
