/*
 * Compiles and links shader programs, keeps them in g_Shaders, selects the one in use and writes
 * its uniforms. Shader_Add builds a record from two source texts and appends it; its index then
 * names the shader. Shader_SetM only notes a wanted index, Shader_Commit makes it the active one,
 * and the setters that take a handle work on the active one. BindShader remembers the program in
 * use in g_currentNativeShaderID, so code that changes the program by another way must update that
 * id. Records keep their sources, which lets FreeShaderManagerResources drop the GL objects and
 * InitShaderManagerResources build them again under the same indices.
 */
#include "graphics/glsl_programs.h"

#include "core/console.h"
#include "graphics/device.h"
#include "graphics/gl_api.h"
#include "graphics/vertex_batch.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

// The order must match the eU_ constants, because Shader_Build stores the location of entry u in
// uniformLocations[u]. Too few names would leave null pointers at the end that are then passed to
// GL.
const char* const g_BuiltinUniformNames[eU_MAX] = {"vq_Matrices",
                                                   "vq_BaseTexture",
                                                   "vq_LightingEnabled",
                                                   "vq_VS_FogEnabled",
                                                   "vq_FogStart",
                                                   "vq_RcpFogRange",
                                                   "vq_PS_FogEnabled",
                                                   "vq_FogColour",
                                                   "vq_AlphaTestEnabled",
                                                   "vq_AlphaRefValue",
                                                   "u_LightEnv.ambientcol",
                                                   "u_LightEnv.m_dirLights_dir",
                                                   "u_LightEnv.m_dirLights_diffusecol",
                                                   "u_LightEnv.m_pointLights_posrange",
                                                   "u_LightEnv.m_pointLights_diffusecol"};

// Shaders are only appended, or deleted all together, so an index stays valid until
// DeleteShaderManagerResources.
ShaderTable g_Shaders;
// The index committed last, or -1 for none. The uniform setters go by this one, not by the wanted
// index below.
int32_t g_ActiveUserShaderM = -1;
int32_t g_NextActiveUserShaderM = -1;
// True while the wanted index differs from the active one and Shader_Commit still has to act.
bool g_ShaderDirtyM = false;
// The program last passed to UseProgram, 0 for none; BindShader skips the GL call when it matches.
uint32_t g_currentNativeShaderID = 0;

namespace {

// Marks an object that does not exist. GL reports a failed creation as 0, which Shader_Build turns
// into this value, so that InitShaderManagerResources can find the records to rebuild by one
// comparison.
constexpr uint32_t kNoObject = 0xFFFFFFFFu;

// Texts the records own (and the error texts handed to callers) are new[] blocks.
char* CopyText(const char* text) {
    if (text == nullptr) return nullptr;
    const size_t length = std::strlen(text);
    char* copy = new char[length + 1];
    std::memcpy(copy, text, length + 1);
    return copy;
}

void StoreError(char** errorText, const char* text) {
    if (errorText == nullptr) return;
    dbg_csol->Output("Copying error %s\n", text);
    // The previous text is freed, so the caller must start with a null pointer or a new[] block,
    // and owns the text it gets.
    delete[] *errorText;
    *errorText = CopyText(text);
}

// The info log of a shader or program; its length is taken as 1024 when GL
// reports 1 or less.
std::string InfoLog(uint32_t object, bool program) {
    GLint length = 0;
    if (program)
        g_GL.GetProgramiv(object, GL_INFO_LOG_LENGTH, &length);
    else
        g_GL.GetShaderiv(object, GL_INFO_LOG_LENGTH, &length);
    if (length <= 1) length = 1024;
    // Zero-filled and one longer than GL is told, so the text ends properly even if GL writes
    // nothing.
    std::vector<char> log(static_cast<size_t>(length) + 1, '\0');
    GLsizei written = 0;
    if (program)
        g_GL.GetProgramInfoLog(object, length, &written, log.data());
    else
        g_GL.GetShaderInfoLog(object, length, &written, log.data());
    return std::string(log.data());
}

// For a matrix this is the size of one column. The default covers the four-part vectors and the
// 4x4 matrix.
int32_t ComponentsOf(uint32_t type) {
    switch (type) {
        case GL_FLOAT: case GL_INT: case GL_BOOL: return 1;
        case GL_FLOAT_VEC2: case GL_INT_VEC2: case GL_BOOL_VEC2: case GL_FLOAT_MAT2: return 2;
        case GL_FLOAT_VEC3: case GL_INT_VEC3: case GL_BOOL_VEC3: case GL_FLOAT_MAT3: return 3;
        default: return 4;
    }
}

// Gives 1 for whatever is not a matrix, so rows >= 2 serves as the matrix test in SetArray.
int32_t RowsOf(uint32_t type) {
    switch (type) {
        case GL_FLOAT_MAT2: return 2;
        case GL_FLOAT_MAT3: return 3;
        case GL_FLOAT_MAT4: return 4;
        default: return 1;
    }
}

void FreeSamplers(GLSLShader* s) {
    for (int32_t i = 0; i < s->samplerCount; ++i) delete[] s->samplers[i].name;
    delete[] s->samplers;
    s->samplers = nullptr;
    // The count must return to 0, because InitialiseUniforms uses it as the fill position of the
    // new array.
    s->samplerCount = 0;
}

void FreeUniforms(GLSLShader* s) {
    for (int32_t i = 0; i < s->uniformCount; ++i) delete[] s->uniforms[i].name;
    delete[] s->uniforms;
    s->uniforms = nullptr;
    s->uniformCount = 0;
}

// The program of the active user shader, with the handle checked against its
// uniform table.
GLSLUniform* UserUniform(int32_t handle) {
    // A shader chosen by Shader_SetM but not yet committed is not seen here; the handle is checked
    // against the shader that is still active.
    if (handle < 0 || !g_UsingGL2 || g_ActiveUserShaderM < 0) return nullptr;
    GLSLShader* shader = Shader_Get(g_ActiveUserShaderM);
    if (shader == nullptr || !shader->HasProgram() || handle >= shader->uniformCount) return nullptr;
    // Values go to the program in use; it is the active one unless other code
    // bound a program of its own since.
    BindShader(shader->program);
    return &shader->uniforms[handle];
}

}  // namespace

// ---- the record ----

void GLSLShader::DeleteGLObjects() {
    // Deleting the program detaches its shaders, so the deletions after it take effect at once.
    // The ids are then reset, which makes a second call harmless; the sources and the uniform
    // tables stay.
    if (program != kNoObject && program != 0) g_GL.DeleteProgram(program);
    if (vertexShader != kNoObject && vertexShader != 0) g_GL.DeleteShader(vertexShader);
    if (fragmentShader != kNoObject && fragmentShader != 0) g_GL.DeleteShader(fragmentShader);
    program = vertexShader = fragmentShader = kNoObject;
}

void GLSLShader::FreeAttribs() {
    delete[] attribLocations;
    delete[] attribUsages;
    delete[] attribUsageIndices;
    attribLocations = attribUsages = attribUsageIndices = nullptr;
    attribCount = 0;
}

GLSLShader::~GLSLShader() {
    // Without an installed backend the table is empty, and a record destroyed then must not call
    // through it.
    if (g_GL.DeleteProgram != nullptr) DeleteGLObjects();
    delete[] vertexSource;
    delete[] fragmentSource;
    FreeSamplers(this);
    FreeAttribs();
    FreeUniforms(this);
}

// ---- building ----

uint32_t LoadShader(uint32_t stage, const char* source, char** errorText) {
    const uint32_t shader = g_GL.CreateShader(stage);
    if (shader == 0) {
        StoreError(errorText, "Could not create GL shader object\n");
        return 0;
    }
    // Declared outside the branch because source may point into it until the error output further
    // down.
    std::string text;
    if (stage == GL_FRAGMENT_SHADER && g_IsGLES && g_AppendDerivativesExtToShader) {
        // GLSL wants an extension directive ahead of the code that uses it, so the line is put in
        // front. It also shifts the line numbers in the compile log by one.
        text = "#extension GL_OES_standard_derivatives : enable\n";
        text += source;
        source = text.c_str();
    }
    g_GL.ShaderSource(shader, 1, &source, nullptr);
    g_GL.CompileShader(shader);
    GLint status = 0;
    g_GL.GetShaderiv(shader, GL_COMPILE_STATUS, &status);
    if (status != 0) return shader;
    const std::string log = InfoLog(shader, false);
    dbg_csol->Output("Error compiling shader:\n%s\n", log.c_str());
    dbg_csol->Output("\n%s\n", source);
    StoreError(errorText, log.c_str());
    g_GL.DeleteShader(shader);
    return 0;
}

// Returns false at the first failing step. failingStage becomes true only for the fragment shader;
// vertex, creation and link failures all give false. Objects already made stay in the record,
// where the destructor or a later DeleteGLObjects removes them.
bool Shader_Build(GLSLShader* s, char** errorText, bool* failingStage, int32_t attribCount,
                  const char* const* attribNames) {
    s->vertexShader = LoadShader(GL_VERTEX_SHADER, s->vertexSource, errorText);
    if (s->vertexShader == 0) {
        s->vertexShader = kNoObject;
        if (failingStage != nullptr) *failingStage = false;
        return false;
    }
    s->fragmentShader = LoadShader(GL_FRAGMENT_SHADER, s->fragmentSource, errorText);
    if (s->fragmentShader == 0) {
        s->fragmentShader = kNoObject;
        if (failingStage != nullptr) *failingStage = true;
        return false;
    }
    s->program = g_GL.CreateProgram();
    if (s->program == 0) {
        s->program = kNoObject;
        StoreError(errorText, "Could not create GL program object\n");
        if (failingStage != nullptr) *failingStage = false;
        return false;
    }
    g_GL.AttachShader(s->program, s->vertexShader);
    g_GL.AttachShader(s->program, s->fragmentShader);
    g_GL.LinkProgram(s->program);
    GLint status = 0;
    g_GL.GetProgramiv(s->program, GL_LINK_STATUS, &status);
    if (status == 0) {
        const std::string log = InfoLog(s->program, true);
        dbg_csol->Output("Error linking program:\n%s\n", log.c_str());
        StoreError(errorText, log.c_str());
        if (failingStage != nullptr) *failingStage = false;
        return false;
    }
    // Locations can be asked for only after a successful link. An attribute the program does not
    // use gets -1.
    s->positionAttrib = g_GL.GetAttribLocation(s->program, "in_Position");
    s->normalAttrib = g_GL.GetAttribLocation(s->program, "in_Normal");
    s->texcoordAttrib = g_GL.GetAttribLocation(s->program, "in_TextureCoord");
    s->colourAttrib = g_GL.GetAttribLocation(s->program, "in_Colour");
    for (int32_t u = 0; u < eU_MAX; ++u)
        s->uniformLocations[u] = g_GL.GetUniformLocation(s->program, g_BuiltinUniformNames[u]);
    InitialiseUniforms(s);
    if (attribCount > 0 && attribNames != nullptr) InitialisePreParsedAttribs(s, attribCount, attribNames);
    return true;
}

GLSLShader* Shader_Setup(const char* vertexSource, const char* fragmentSource, char** errorText, bool* failingStage,
                         int32_t attribCount, const char* const* attribNames) {
    // Missing or empty sources return null without touching errorText or failingStage, so the
    // caller cannot count on a message.
    if (vertexSource == nullptr || fragmentSource == nullptr || vertexSource[0] == '\0' || fragmentSource[0] == '\0')
        return nullptr;
    GLSLShader* s = new GLSLShader();
    // The record needs copies of its own, since a rebuild reads them long after the caller's texts
    // may be gone.
    s->vertexSource = CopyText(vertexSource);
    s->fragmentSource = CopyText(fragmentSource);
    if (!Shader_Build(s, errorText, failingStage, attribCount, attribNames)) {
        delete s;
        return nullptr;
    }
    return s;
}

// Returns the new index, or -1 with the table unchanged. With three shaders present the new one
// goes to slot 3, 3 is returned and the count becomes 4. The array is reallocated on each call, so
// a pointer to g_Shaders.items must not be kept across it; the records themselves do not move.
int32_t Shader_Add(const char* vertexSource, const char* fragmentSource, char** errorText, bool* failingStage,
                   int32_t attribCount, const char* const* attribNames) {
    GLSLShader* s = Shader_Setup(vertexSource, fragmentSource, errorText, failingStage, attribCount, attribNames);
    if (s == nullptr) return -1;
    GLSLShader** grown = new GLSLShader*[static_cast<size_t>(g_Shaders.count) + 1];
    if (g_Shaders.count > 0) std::copy(g_Shaders.items, g_Shaders.items + g_Shaders.count, grown);
    grown[g_Shaders.count] = s;
    delete[] g_Shaders.items;
    g_Shaders.items = grown;
    return g_Shaders.count++;
}

// Reads the active uniforms of a linked program and splits them into samplers, which get fixed
// texture stages, and other uniforms, whose positions in the array are the handles. Cube samplers
// go into neither array. The program is bound first because Uniform1i writes to the program in
// use.
void InitialiseUniforms(GLSLShader* s) {
    BindShader(s->program);
    GLint active = 0;
    g_GL.GetProgramiv(s->program, GL_ACTIVE_UNIFORMS, &active);
    struct Active {
        std::string name;
        GLenum type;
        GLint size;
    };
    std::vector<Active> list;
    int32_t baseIndex = -1, samplerCount = 0, otherCount = 0;
    for (GLint i = 0; i < active; ++i) {
        char name[128] = {};
        GLsizei length = 0;
        GLint size = 0;
        GLenum type = 0;
        g_GL.GetActiveUniform(s->program, static_cast<GLuint>(i), sizeof name, &length, &size, &type, name);
        name[sizeof name - 1] = '\0';
        // The position is remembered, since the stages can be given out only once it is known
        // whether the base texture exists.
        if (std::strcmp(name, "vq_BaseTexture") == 0) baseIndex = i;
        if (type == GL_SAMPLER_2D)
            ++samplerCount;
        else if (type != GL_SAMPLER_CUBE)
            ++otherCount;
        list.push_back({name, type, size});
    }

    FreeSamplers(s);
    s->samplers = samplerCount > 0 ? new GLSLSampler[static_cast<size_t>(samplerCount)] : nullptr;
    // Stage 0 is reserved for vq_BaseTexture wherever it stands in the list. Active samplers
    // u_Mask, vq_BaseTexture, u_Noise get stages 1, 0 and 2; without the base texture the count
    // starts at 0.
    int32_t nextStage = baseIndex >= 0 ? 1 : 0;
    for (size_t i = 0; i < list.size(); ++i) {
        if (list[i].type != GL_SAMPLER_2D) continue;
        GLSLSampler& sampler = s->samplers[s->samplerCount++];
        sampler.name = CopyText(list[i].name.c_str());
        sampler.location = g_GL.GetUniformLocation(s->program, list[i].name.c_str());
        sampler.stage = static_cast<int32_t>(i) == baseIndex ? 0 : nextStage++;
        g_GL.Uniform1i(sampler.location, sampler.stage);
    }

    FreeUniforms(s);
    s->uniforms = otherCount > 0 ? new GLSLUniform[static_cast<size_t>(otherCount)] : nullptr;
    for (const Active& a : list) {
        if (a.type == GL_SAMPLER_2D || a.type == GL_SAMPLER_CUBE) continue;
        GLSLUniform& u = s->uniforms[s->uniformCount++];
        u.name = CopyText(a.name.c_str());
        u.location = g_GL.GetUniformLocation(s->program, a.name.c_str());
        u.type = a.type;
        u.components = ComponentsOf(a.type);
        u.rows = RowsOf(a.type);
        // The single numbers in one array item: 9 for a mat3 (3 x 3), 3 for a vec3 (1 x 3).
        u.elements = u.rows * u.components;
        u.arraySize = a.size;
    }
    // Ends with no program in use, so a caller that needs one must bind it again.
    if (g_currentNativeShaderID != 0) {
        g_GL.UseProgram(0);
        g_currentNativeShaderID = 0;
    }
}

// Gives 1 for position, 3 for normal, 2 for a colour and 4 for other names. in_Colour and
// in_Color12 give 2, but in_Colour17 and in_Colour01 give 4.
int32_t AttributeUsageForName(const char* name) {
    if (std::strcmp(name, "in_Position") == 0) return 1;
    if (std::strcmp(name, "in_Normal") == 0) return 3;
    for (const char* stem : {"in_Colour", "in_Color"}) {
        const size_t n = std::strlen(stem);
        if (std::strncmp(name, stem, n) != 0) continue;
        const char* rest = name + n;
        if (*rest == '\0') return 2;
        // A number 0 to 16 with no leading zero other than "0" itself.
        char* end = nullptr;
        const long number = std::strtol(rest, &end, 10);
        // The digit test on the first character is needed because strtol also accepts leading
        // spaces and signs.
        if (*end == '\0' && rest[0] >= '0' && rest[0] <= '9' && number <= 16 && (rest[0] != '0' || rest[1] == '\0'))
            return 2;
    }
    return 4;
}

// Fills three parallel arrays in the order of the names. The usage index numbers the attributes
// that share a usage: in_Position, in_TextureCoord, in_Extra have usages 1, 4, 4 and indices 0, 0,
// 1.
void InitialisePreParsedAttribs(GLSLShader* s, int32_t count, const char* const* names) {
    if (s == nullptr || names == nullptr || count == 0) return;
    s->FreeAttribs();
    s->attribLocations = new int32_t[static_cast<size_t>(count)];
    s->attribUsages = new int32_t[static_cast<size_t>(count)];
    s->attribUsageIndices = new int32_t[static_cast<size_t>(count)];
    s->attribCount = count;
    for (int32_t i = 0; i < count; ++i) {
        s->attribLocations[i] = g_GL.GetAttribLocation(s->program, names[i]);
        s->attribUsages[i] = AttributeUsageForName(names[i]);
        int32_t index = 0;
        for (int32_t j = 0; j < i; ++j)
            if (s->attribUsages[j] == s->attribUsages[i]) ++index;
        s->attribUsageIndices[i] = index;
    }
}

// ---- the current program ----

GLSLShader* Shader_Get(int32_t index) {
    // Out-of-range indices give null, including the -1 that stands for no shader.
    return index >= 0 && index < g_Shaders.count ? g_Shaders.items[index] : nullptr;
}

void BindShader(uint32_t program) {
    if (program == g_currentNativeShaderID) return;
    g_GL.UseProgram(program);
    g_currentNativeShaderID = program;
}

void Shader_SetM(int32_t index) {
    if (index == g_NextActiveUserShaderM) return;
    // Compared with the active index, not the previous wish: with 2 active, choosing 5 and then 2
    // again leaves nothing to commit.
    g_ShaderDirtyM = index != g_ActiveUserShaderM;
    Graphics::RefreshQuadBatch();
    g_NextActiveUserShaderM = index;
}

void Shader_Commit() {
    if (!g_ShaderDirtyM) return;
    GLSLShader* shader = Shader_Get(g_NextActiveUserShaderM);
    if (shader != nullptr && shader->HasProgram()) {
        g_ActiveUserShaderM = g_NextActiveUserShaderM;
        BindShader(shader->program);
    } else {
        // An index without a usable program ends with no active user shader, and the setters that
        // take a handle then return false.
        g_ActiveUserShaderM = -1;
    }
    g_ShaderDirtyM = false;
    Graphics::RefreshQuadBatch();
}

int32_t Shader_Get_Uniform_Handle(GLSLShader* s, const char* name) {
    if (!g_UsingGL2 || s == nullptr || !s->HasProgram() || s->uniforms == nullptr || name == nullptr) return -1;
    // Compared by location and not by name, because GL gives "u_List" and "u_List[0]" the same
    // location while listing the array under just one of them.
    const GLint location = g_GL.GetUniformLocation(s->program, name);
    for (int32_t i = 0; i < s->uniformCount; ++i)
        if (s->uniforms[i].location == location) return i;
    return -1;
}

// Returns the texture stage given out by InitialiseUniforms, not the position in the array. The
// name must match the one GL listed exactly.
int32_t Shader_Get_Sampler_Index(GLSLShader* s, const char* name) {
    if (s == nullptr || !g_UsingGL2 || !s->HasProgram() || s->samplers == nullptr || name == nullptr) return -1;
    for (int32_t i = 0; i < s->samplerCount; ++i)
        if (std::strcmp(s->samplers[i].name, name) == 0) return s->samplers[i].stage;
    return -1;
}

// ---- uniform values ----

namespace {

bool SetFromFour(int32_t handle, int32_t count, const double v[4], bool integer) {
    GLSLUniform* u = UserUniform(handle);
    if (u == nullptr) return false;
    // Surplus values are dropped: a count of 4 on a vec3 sends three. Doubles lose their fraction
    // on the way to integers, so 2.9 becomes 2.
    const int32_t n = std::min(u->components, count);
    if (integer) {
        int32_t values[4] = {static_cast<int32_t>(v[0]), n >= 2 ? static_cast<int32_t>(v[1]) : 0,
                             n >= 3 ? static_cast<int32_t>(v[2]) : 0, n >= 4 ? static_cast<int32_t>(v[3]) : 0};
        Shader_Set_Uniform_I(u->location, n, 1, values);
    } else {
        float values[4] = {static_cast<float>(v[0]), n >= 2 ? static_cast<float>(v[1]) : 0.0f,
                           n >= 3 ? static_cast<float>(v[2]) : 0.0f, n >= 4 ? static_cast<float>(v[3]) : 0.0f};
        Shader_Set_Uniform_F(u->location, n, 1, values);
    }
    return true;
}

template <typename T>
bool SetArray(int32_t handle, int32_t count, const T* values, bool integer) {
    GLSLUniform* u = UserUniform(handle);
    if (u == nullptr) return false;
    if (u->rows >= 2) {
        // Only whole matrices are sent: 20 values for a mat3 make 20 / 9 = 2 items and the last
        // two are dropped. Integers are converted, as GL ES 2 has float setters only for matrices.
        const int32_t items = count / u->elements;
        if (items == 0) return true;
        std::vector<float> floats(values, values + static_cast<size_t>(items) * u->elements);
        Shader_Set_Uniform_Matrix(u->location, u->rows, items, floats.data());
        return true;
    }
    int32_t items = count / u->components;
    // For a vec3[4], 7 values give 2 whole items and a partial one, so 3 items go out with two
    // zeros at the end. With 13 values the array of 12 is already full, so the extra one is
    // dropped.
    const bool partial = count % u->components != 0 && count < u->components * u->arraySize;
    if (partial) ++items;
    // The values of a partial last item are followed by zeros.
    std::vector<T> padded(static_cast<size_t>(items) * u->components, T{});
    std::copy(values, values + std::min<size_t>(static_cast<size_t>(count), padded.size()), padded.begin());
    if (integer)
        Shader_Set_Uniform_I(u->location, u->components, items, reinterpret_cast<const int32_t*>(padded.data()));
    else
        Shader_Set_Uniform_F(u->location, u->components, items, reinterpret_cast<const float*>(padded.data()));
    return true;
}

}  // namespace

// This form and its neighbours take a handle, an index into the active shader's uniforms. The
// overloads further down with the same names take a GL location; only the argument list tells them
// apart.
bool Shader_Set_Uniform_F(int32_t handle, int32_t count, double v0, double v1, double v2, double v3) {
    const double v[4] = {v0, v1, v2, v3};
    return SetFromFour(handle, count, v, false);
}
bool Shader_Set_Uniform_I(int32_t handle, int32_t count, double v0, double v1, double v2, double v3) {
    const double v[4] = {v0, v1, v2, v3};
    return SetFromFour(handle, count, v, true);
}
bool Shader_Set_Uniform_B(int32_t handle, int32_t count, double v0, double v1, double v2, double v3) {
    const double v[4] = {v0, v1, v2, v3};
    return SetFromFour(handle, count, v, true);
}
bool Shader_Set_Uniform_FA(int32_t handle, int32_t count, const float* values) {
    return SetArray(handle, count, values, false);
}
bool Shader_Set_Uniform_IA(int32_t handle, int32_t count, const int32_t* values) {
    return SetArray(handle, count, values, true);
}

// Here count is the number of matrices, 16 floats each, unlike in the array setters above.
bool Shader_Set_Uniform_Matrix_N(int32_t handle, int32_t count, const float* values) {
    GLSLUniform* u = UserUniform(handle);
    if (u == nullptr || u->components != 4) return false;
    Shader_Set_Uniform_Matrix(u->location, 4, count, values);
    return true;
}

void Shader_Set_Uniform_F(int32_t location, int32_t components, int32_t count, const float* values) {
    // Location -1 means that the program lacks the uniform, and the value is dropped quietly.
    if (location == -1 || values == nullptr) return;
    switch (components) {
        case 1: g_GL.Uniform1fv(location, count, values); break;
        case 2: g_GL.Uniform2fv(location, count, values); break;
        case 3: g_GL.Uniform3fv(location, count, values); break;
        case 4: g_GL.Uniform4fv(location, count, values); break;
        default: break;
    }
}

void Shader_Set_Uniform_I(int32_t location, int32_t components, int32_t count, const int32_t* values) {
    if (location == -1 || values == nullptr) return;
    // Comes before the change because GL reads uniforms when it draws; what the flush draws still
    // has the old value.
    Graphics::Flush();
    switch (components) {
        case 1: g_GL.Uniform1iv(location, count, values); break;
        case 2: g_GL.Uniform2iv(location, count, values); break;
        case 3: g_GL.Uniform3iv(location, count, values); break;
        case 4: g_GL.Uniform4iv(location, count, values); break;
        default: break;
    }
}

void Shader_Set_Uniform_Matrix(int32_t location, int32_t rows, int32_t count, const float* values) {
    if (location == -1 || values == nullptr) return;
    Graphics::Flush();
    switch (rows) {
        // GL ES 2 accepts no transposing here, so the values must come column by column.
        case 2: g_GL.UniformMatrix2fv(location, count, GL_FALSE, values); break;
        case 3: g_GL.UniformMatrix3fv(location, count, GL_FALSE, values); break;
        case 4: g_GL.UniformMatrix4fv(location, count, GL_FALSE, values); break;
        default: break;
    }
}

// ---- resources ----

void InitShaderManagerResources() {
    for (int32_t i = 0; i < g_Shaders.count; ++i) {
        GLSLShader* s = g_Shaders.items[i];
        // Records that still have their program are left alone, so the call costs little when
        // nothing was freed.
        if (s->program == kNoObject) {
            // Removes shader objects left by an earlier build that stopped before the program was
            // made.
            s->DeleteGLObjects();
            Shader_Build(s, nullptr, nullptr, 0, nullptr);
            s->matrixSerial = -1;
        }
    }
    // A rebuild ends with no program in use, so the active one is bound again, or given up if it
    // has none.
    if (g_ActiveUserShaderM != -1) {
        GLSLShader* s = Shader_Get(g_ActiveUserShaderM);
        if (s != nullptr && s->HasProgram())
            BindShader(s->program);
        else
            g_ActiveUserShaderM = -1;
    }
    // A wish not yet committed is dropped: with 2 active and 5 wanted, 2 becomes the wanted index
    // again.
    if (g_NextActiveUserShaderM != g_ActiveUserShaderM) {
        g_NextActiveUserShaderM = g_ActiveUserShaderM;
        g_ShaderDirtyM = false;
        Graphics::RefreshQuadBatch();
    }
}

void FreeShaderManagerResources() {
    // GL only marks a program for deletion while it is in use, so it is unbound before the loop.
    // The records and their sources remain for InitShaderManagerResources.
    if (g_currentNativeShaderID != 0) {
        g_GL.UseProgram(0);
        g_currentNativeShaderID = 0;
    }
    for (int32_t i = 0; i < g_Shaders.count; ++i) g_Shaders.items[i]->DeleteGLObjects();
}

// Removes the records too, so earlier indices and GLSLShader pointers become invalid and the next
// Shader_Add starts again at 0.
void DeleteShaderManagerResources() {
    for (int32_t i = 0; i < g_Shaders.count; ++i) delete g_Shaders.items[i];
    delete[] g_Shaders.items;
    g_Shaders.items = nullptr;
    g_Shaders.count = 0;
    g_ActiveUserShaderM = -1;
    g_NextActiveUserShaderM = -1;
    g_ShaderDirtyM = false;
    Graphics::RefreshQuadBatch();
    g_currentNativeShaderID = 0;
}
