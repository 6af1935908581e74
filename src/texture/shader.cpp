/*
 * Reads shader records from the game data, compiles them into GLSL programs and switches between
 * them during drawing. Shader_Load on the chunk checks and reads the entries through ReadEntry,
 * then Shader_Setup compiles each record and looks up its uniform handles. Shader_Set only notes a
 * request in g_NextActiveUserShader and g_ShaderDirty. FlushShader carries it out: it draws the
 * batch, switches program, then uploads matrices and lighting. Shader_FreeAll drops the records
 * and the active state together, so no pointer to a deleted record remains in these globals.
 */
#include "texture/shader.h"

#include "core/console.h"
#include "core/error.h"
#include "core/game_data.h"
#include "graphics/device.h"
#include "graphics/glsl_programs.h"
#include "graphics/matrices.h"
#include "graphics/script_lights.h"
#include "graphics/vertex_batch.h"

#include <cstring>

const char* g_ShaderErrorName = nullptr;
bool g_ShaderVorP = false;

// The order must match the eSH_ values: Shader_Setup stores the handle of name h in handles[h],
// and the uploads index that array by enum.
const char* const g_ShaderHandleNames[eSH_MAX] = {
    "vq_Matrices",         "vq_Lights_Direction", "vq_Lights_PosRange", "vq_Lights_Colour", "vq_AmbientColour",
    "vq_LightingEnabled",  "vq_VS_FogEnabled",    "vq_PS_FogEnabled",   "vq_FogStart",      "vq_RcpFogRange",
    "vq_FogColour",        "vq_AlphaTestEnabled", "vq_AlphaRefValue"};

int32_t g_ShaderTotal = 0;
std::vector<Shader*> g_ShaderArray;
Shader* g_ActiveUserShader = nullptr;
Shader* g_NextActiveUserShader = nullptr;
bool g_ShaderDirty = false;

// Frees the array of attribute name pointers but not the names, which come from WadString. The
// error text is owned by the record.
Shader::~Shader() {
    delete[] attribNames;
    delete[] errorText;
}

namespace {

// Words of an entry before its attribute names: name, type, eight source
// offsets, attribute count.
constexpr uint32_t kEntryHeadWords = 11;
// The top bit of the type word says that a blob list follows the attributes: 0x80000001 is type 1
// with such a list.
constexpr uint32_t kPrecompiledBit = 0x80000000u;

// Copies the bytes because the offset need not be aligned. It checks nothing, so callers test the
// range first.
uint32_t WadWord(uint64_t offset) {
    uint32_t v;
    std::memcpy(&v, g_pWADBaseAddress + offset, 4);
    return v;
}

// A text the entry may leave out (offset 0); false when a given offset holds no
// text that ends inside the image.
bool OptionalText(uint32_t offset, const char** out) {
    *out = nullptr;
    if (offset == 0) return true;
    *out = WadString(offset);
    return *out != nullptr;
}

// The copy is made with new[] to match the delete[] in the destructor.
char* CopyText(const char* text) {
    const size_t n = std::strlen(text);
    char* copy = new char[n + 1];
    std::memcpy(copy, text, n + 1);
    return copy;
}

// Reads the entry of index i at the offset into a new record; null (the load
// marked failed) when the entry does not fit in the image.
Shader* ReadEntry(int32_t i, uint32_t offset) {
    // The head is 44 bytes: name at 0, type at 4, eight sources from 8 to 39, and the attribute
    // count at 40.
    if (!WadRangeValid(offset, 4ull * kEntryHeadWords)) {
        GameFile_Fail("SHDR: shader %d lies outside the game data", i);
        return nullptr;
    }
    auto* s = new Shader();
    s->index = i;
    s->name = WadString(WadWord(offset));
    // The name is settled first because the later failure messages print it.
    if (s->name == nullptr) {
        GameFile_Fail("SHDR: the name of shader %d lies outside the game data", i);
        delete s;
        return nullptr;
    }
    const uint32_t type = WadWord(offset + 4);
    s->type = static_cast<int32_t>(type & ~kPrecompiledBit);
    for (uint32_t k = 0; k < 8; ++k) {
        if (!OptionalText(WadWord(offset + 8 + 4 * k), &s->sources[k])) {
            GameFile_Fail("SHDR: a source text of shader \"%s\" lies outside the game data", s->name);
            delete s;
            return nullptr;
        }
    }
    const uint32_t count = WadWord(offset + 40);
    const uint64_t names = static_cast<uint64_t>(offset) + 4ull * kEntryHeadWords;
    // The product is taken in 64 bits. A count of 0x40000001 would wrap to 4 bytes in 32 bits and
    // pass; here it is 0x100000004. The check also comes before the array is allocated from the
    // count.
    if (!WadRangeValid(names, 4ull * count)) {
        GameFile_Fail("SHDR: the attributes of shader \"%s\" lie outside the game data", s->name);
        delete s;
        return nullptr;
    }
    s->attribCount = static_cast<int32_t>(count);
    s->attribNames = count > 0 ? new const char*[count]() : nullptr;
    for (uint32_t k = 0; k < count; ++k) {
        s->attribNames[k] = WadString(WadWord(names + 4ull * k));
        if (s->attribNames[k] == nullptr) {
            GameFile_Fail("SHDR: an attribute name of shader \"%s\" lies outside the game data", s->name);
            delete s;
            return nullptr;
        }
    }
    if ((type & kPrecompiledBit) != 0) {
        // The list starts right after the attribute offsets: with two attributes that is 44 + 8 =
        // 52 bytes into the entry.
        const uint64_t at = names + 4ull * count;
        if (!WadRangeValid(at, 4)) {
            GameFile_Fail("SHDR: the blob list of shader \"%s\" lies outside the game data", s->name);
            delete s;
            return nullptr;
        }
        const int32_t version = static_cast<int32_t>(WadWord(at));
        // A version of 0 or less has no blob table. Otherwise four pairs of offset and length
        // follow, 8 bytes each, which makes the 32 bytes checked here.
        if (version > 0) {
            if (!WadRangeValid(at + 4, 32)) {
                GameFile_Fail("SHDR: the blob list of shader \"%s\" lies outside the game data", s->name);
                delete s;
                return nullptr;
            }
            for (uint32_t k = 0; k < 4; ++k) {
                const uint32_t blob = WadWord(at + 4 + 8 * k);
                const uint32_t length = WadWord(at + 8 + 8 * k);
                if (blob != 0 && !WadRangeValid(blob, length)) {
                    GameFile_Fail("SHDR: a blob of shader \"%s\" lies outside the game data", s->name);
                    delete s;
                    return nullptr;
                }
                // Points into the game data without copying, so the data must outlive the record.
                // Offset 0 means no blob, and its length is ignored.
                s->blobs[k] = blob != 0 ? g_pWADBaseAddress + blob : nullptr;
                s->blobSizes[k] = blob != 0 ? length : 0;
            }
        }
    }
    return s;
}

void DeleteRecords() {
    for (Shader*& s : g_ShaderArray) {
        delete s;
        s = nullptr;
    }
}

}  // namespace

// ---- the chunk ----

bool Shader_Load(uint8_t* chunk, uint32_t size, uint8_t*) {
    // A new load replaces the old set, even if the new chunk then proves bad.
    Shader_FreeAll();
    uint32_t count = 0;
    if (size >= 4) std::memcpy(&count, chunk, 4);
    // Dividing avoids an overflowing product: a 12-byte chunk admits at most two offsets. The size
    // test comes first so that size - 4 cannot wrap.
    if (size < 4 || count > (size - 4) / 4) {
        GameFile_Fail("SHDR: the list of shaders does not fit in the chunk");
        return false;
    }
    g_ShaderTotal = static_cast<int32_t>(count);
    g_ShaderArray.assign(count, nullptr);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t offset;
        std::memcpy(&offset, chunk + 4 + 4 * i, 4);
        // An empty slot stays null, so the shaders after it keep their index.
        if (offset == 0) continue;
        Shader* s = ReadEntry(static_cast<int32_t>(i), offset);
        if (s == nullptr) {
            // One unreadable entry discards the whole set, including the records already read.
            Shader_FreeAll();
            return false;
        }
        g_ShaderArray[i] = s;
        // A failed compile does not fail the load. The record stays, with the compiler's text or,
        // if there is none, the general one set here.
        if (!Shader_Setup(s) && s->errorText == nullptr) {
            dbg_csol->Output("Invalid shader (is it marked as incompatible type for this target?) \"%s\":\n", s->name);
            s->errorText = CopyText("Invalid shader");
        }
    }
    return true;
}

// Compiles the first two source texts with the attribute names. A negative program index means
// failure, with the reason left in errorText and failingStage.
bool Shader_Load(Shader* s) {
    if (!g_UsingGL2) {
        dbg_csol->Output("NOGL2!!! Shader_Load\n");
        return false;
    }
    // Without a GL context there is nothing to compile with.
    if (s == nullptr || !g_GraphicsInitialised) return false;
    g_ShaderErrorName = s->name;
    s->programIndex = Shader_Add(s->sources[0], s->sources[1], &s->errorText, &s->failingStage, s->attribCount,
                                 s->attribNames);
    g_ShaderVorP = s->failingStage;
    return s->programIndex >= 0;
}

// Handles can be looked up only in a built program, so after a failed compile the record's handles
// are left as they were.
bool Shader_Setup(Shader* s) {
    if (!Shader_Load(s)) return false;
    s->baseTextureStage = Shader_Get_Sampler_Index(s, "vq_BaseTexture");
    for (int32_t h = 0; h < eSH_MAX; ++h) s->handles[h] = Shader_Get_Uniform_Handle(s, g_ShaderHandleNames[h]);
    return true;
}

// ---- lookups ----

Shader* GetShader(int32_t index) {
    // Null stands both for an index out of range and for an empty slot.
    return index >= 0 && index < g_ShaderTotal ? g_ShaderArray[static_cast<size_t>(index)] : nullptr;
}

bool ShaderExists(int32_t index) { return GetShader(index) != nullptr; }

// Compares case-sensitively and returns the lowest matching index; empty slots are skipped.
int32_t Shader_Find(const char* name) {
    if (name == nullptr) return -1;
    for (int32_t i = 0; i < g_ShaderTotal; ++i) {
        const Shader* s = g_ShaderArray[static_cast<size_t>(i)];
        if (s != nullptr && std::strcmp(s->name, name) == 0) return i;
    }
    return -1;
}

void Shader_List(std::vector<int32_t>& out) {
    for (int32_t i = 0; i < g_ShaderTotal; ++i)
        if (g_ShaderArray[static_cast<size_t>(i)] != nullptr) out.push_back(i);
}

const char* Shader_Name(int32_t index) {
    const Shader* s = GetShader(index);
    return s != nullptr ? s->name : "<undefined>";
}

GLSLShader* Shader_Program(const Shader* s) { return s != nullptr ? Shader_Get(s->programIndex) : nullptr; }

int32_t Shader_Get_Uniform_Handle(Shader* s, const char* name) {
    return Shader_Get_Uniform_Handle(Shader_Program(s), name);
}

int32_t Shader_Get_Sampler_Index(Shader* s, const char* name) {
    return Shader_Get_Sampler_Index(Shader_Program(s), name);
}

void SetShader(Shader* s) {
    // Program index -1 stands for no user shader. This only asks for the program; Shader_Commit
    // makes the switch.
    if (g_UsingGL2) Shader_SetM(s != nullptr ? s->programIndex : -1);
}

// ---- the active shader ----

void Shader_Set(Shader* s) {
    if (s == g_NextActiveUserShader) return;
    // Going back to the active shader before the switch cancels it: with A active, setting B
    // raises the flag and setting A again clears it, so nothing is flushed.
    g_ShaderDirty = s != g_ActiveUserShader;
    g_NextActiveUserShader = s;
}

void FlushShader() {
    // Vertices already batched were meant for the old shader, so they are drawn before the program
    // changes.
    Graphics::Flush();
    g_ShaderDirty = false;
    g_ActiveUserShader = g_NextActiveUserShader;
    SetShader(g_ActiveUserShader);
    // The batch is drawn, so the program switch is made now: the uploads below
    // go to the program that becomes current, not to the one before it.
    Shader_Commit();
    Shader* s = g_ActiveUserShader;
    if (s == nullptr) {
        g_DefaultTextureStage = 0;
        return;
    }
    g_DefaultTextureStage = s->baseTextureStage;
    Shader_Set_Uniform_Matrix_N(s->handles[eSH_Matrices], eMatrix_MAX, &m_CurrentMatrix[0][0]);
    SetShaderUniforms_Lighting();
}

void Shader_ApplyPending() {
    if (g_ShaderDirty) FlushShader();
}

// Sends the script lights to the active shader and does nothing without one. Local copies are used
// so that the enable factors do not alter the stored lights.
void SetShaderUniforms_Lighting() {
    Shader* s = g_ActiveUserShader;
    if (s == nullptr) return;
    float ambient[4];
    // Takes the lowest byte first: 0xFF000080 gives about 0.502, 0, 0 and 1.
    for (int k = 0; k < 4; ++k) ambient[k] = static_cast<float>((g_AmbientColour >> (8 * k)) & 0xFF) / 255.0f;
    float direction[kScriptLightCount][4], colour[kScriptLightCount][4], posRange[kScriptLightCount][4];
    for (int32_t i = 0; i < kScriptLightCount; ++i) {
        for (int k = 0; k < 4; ++k) {
            direction[i][k] = g_Light_Direction[i][k];
            posRange[i][k] = g_Light_Point[i][k];
            colour[i][k] = g_Light_Colours[i][k];
        }
        // A light whose enable value is 0 gets 0 in the fourth component of both direction and
        // position; its colour is sent unchanged.
        direction[i][3] *= g_Light_Enable[i];
        posRange[i][3] *= g_Light_Enable[i];
    }
    Shader_Set_Uniform_FA(s->handles[eSH_AmbientColour], 4, ambient);
    Shader_Set_Uniform_FA(s->handles[eSH_LightsDirection], 4 * kScriptLightCount, &direction[0][0]);
    Shader_Set_Uniform_FA(s->handles[eSH_LightsColour], 4 * kScriptLightCount, &colour[0][0]);
    Shader_Set_Uniform_FA(s->handles[eSH_LightsPosRange], 4 * kScriptLightCount, &posRange[0][0]);
    Shader_Set_Uniform_B(s->handles[eSH_LightingEnabled], 1, g_LightingEnabled != 0 ? 1.0 : 0.0, 0, 0, 0);
}

// Index -1 selects no user shader, and so does a valid index whose slot is empty. An index out of
// range raises an error and leaves the current choice alone.
void ZZVQL_shader_set(int32_t index) {
    Shader* s = nullptr;
    if (index != -1) {
        if (index < 0 || index >= g_ShaderTotal) {
            ZZError("Illegal shader handle");
            return;
        }
        s = g_ShaderArray[static_cast<size_t>(index)];
    }
    Shader_Set(s);
    Shader_ApplyPending();
}

void Shader_Reset() {
    Graphics::Flush();
    if (g_NextActiveUserShader != nullptr) {
        g_NextActiveUserShader = nullptr;
        // A switch is needed only if a user shader is really active; a request that was not yet
        // applied is simply dropped.
        g_ShaderDirty = g_ActiveUserShader != nullptr;
    }
    Shader_ApplyPending();
}

void Shader_FreeAll() {
    // The program request is withdrawn before the records are deleted, and only when a shader was
    // active or requested.
    if (g_ActiveUserShader != nullptr || g_NextActiveUserShader != nullptr) {
        SetShader(nullptr);
        g_DefaultTextureStage = 0;
    }
    DeleteRecords();
    g_ShaderArray.clear();
    g_ShaderTotal = 0;
    g_ActiveUserShader = nullptr;
    g_NextActiveUserShader = nullptr;
    g_ShaderDirty = false;
    g_ShaderErrorName = nullptr;
    g_ShaderVorP = false;
}
