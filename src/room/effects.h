// Layer effects and filters. An effect is described once (name, kind and
// parameters with types, defaults and ranges) and instantiated any number of
// times; an instance is a script-visible object whose members are the parameter
// values. A filter (kind 1) is run by the engine through its shader (a
// FilterHost); an effect (kind 2) is a struct made by the game's constructor
// script, whose methods the engine calls.
//
// The descriptions come from the effect-definitions chunk (JSON texts), from a
// global variable "<name>_info" holding such a text, or are made up from the
// name. The manager sets effects up on room layers at game start, steps them
// every frame, calls their room events and keeps a pool of temporary surfaces
// for filters.
#pragma once

#include "core/object.h"
#include "core/value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CLayer;
class CRoom;
class CInstance;
struct Shader;

enum eEffectKind : int32_t { eEffectKind_None = 0, eEffectKind_Filter = 1, eEffectKind_Effect = 2 };
enum eEffectParamType : int32_t {
    eEffectParam_Other = 0,
    eEffectParam_Float = 1,
    eEffectParam_Int = 2,
    eEffectParam_Bool = 3,
    eEffectParam_Sampler = 4,
};

// Values packed by type: float and int 4 bytes each, bool 1 byte, a sampler a
// text (the name of a sprite).
struct EffectValueBuffer {
    bool present = false;
    int32_t count = 0;
    std::vector<uint8_t> bytes;
    std::vector<std::string> texts;
    std::vector<const char*> textPtrs;
    // The packed values in the form SetParam reads: bytes, or an array of texts.
    const void* Data(int32_t type) const {
        if (!present) return nullptr;
        return type == eEffectParam_Sampler ? static_cast<const void*>(textPtrs.data())
                                            : static_cast<const void*>(bytes.data());
    }
};

struct EffectParameterInfo {
    std::string name;
    std::string displayName;
    float timeModulation = 0.0f;
    int32_t type = eEffectParam_Other;
    int32_t elements = 0;
    int32_t arraySize = 0;
    EffectValueBuffer defaults, min, max;
    bool repeat = false;
    bool filter = false;
    // elements x max(array size, 1).
    int32_t ValueCount() const { return elements * (arraySize > 0 ? arraySize : 1); }
};

class EffectInfo {
public:
    // Fills the description from its JSON text. Text that is not JSON raises
    // "JSON parse error" and leaves the description empty.
    void SetupFromJson(const char* json);

    std::string name;
    std::string displayName;
    // Filters: the shader's name (the effect name followed by "_shader");
    // effects: the constructor script's name.
    std::string shaderOrScriptName;
    bool hasShaderOrScriptName = false;
    int32_t kind = eEffectKind_None;
    std::vector<EffectParameterInfo> params;
};

// A live effect: wraps the script object (the FilterHost or the game's struct).
class EffectInstance : public ZZObjectBase {
public:
    EffectInstance(ZZObjectBase* scriptObject, EffectInfo* info);
    ~EffectInstance() override;
    bool Mark4GC(uint32_t* markMap, int numSlots) override;
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;
    void PreFree() override;

    // Writes a parameter member of the script object from packed values.
    void SetParam(const char* name, int32_t type, int32_t count, const void* values);
    // The script object's member of that name, or null.
    RValue* GetVar(const char* name);
    // The member of a parameter (created when missing); null when the name is no parameter.
    RValue* GetParamVar(const char* name);
    // A new struct with a copy of every parameter's value.
    void GetParamVars(RValue& out);
    // An array of the parameter names.
    void GetParamNames(RValue& out);
    bool SetParamVar(const char* name, const RValue& value);
    bool SetParamVars(ZZObjectBase* source);
    const EffectParameterInfo* FindParam(const char* name) const;

    ZZObjectBase* m_pScriptObject = nullptr;
    EffectInfo* m_pInfo = nullptr;
    int32_t m_serial = 0;
    int32_t m_lastStepFrame = -1;
};

// The engine side of a filter: renders a layer (or everything drawn so far)
// through the filter's shader.
class FilterHost : public ZZObjectBase {
public:
    FilterHost(Shader* shader, EffectInfo* info);
    void Free(bool flag) override;
    void ThreadFree(bool flag, GCContext* context) override;

    void Step();
    void LayerBegin(int32_t layerId);
    void LayerEnd(int32_t layerId);
    void RoomEnd();
    bool SingleLayer();

    enum { eFH_vTime, eFH_pTime, eFH_SurfaceDimensions, eFH_SurfaceTexelSize, eFH_CamOffset, eFH_PreMultiplyAlpha,
           eFH_MAX };

    Shader* m_pShader = nullptr;
    EffectInfo* m_pInfo = nullptr;
    int32_t m_tempSurface = -1;
    int64_t m_startTime = -1;
    int64_t m_elapsed = 0;
    int32_t m_engineHandles[eFH_MAX] = {-1, -1, -1, -1, -1, -1};
    std::vector<int32_t> m_paramHandles, m_dimensionHandles, m_texelSizeHandles;
    float m_savedMatrices[3][16] = {};  // world, view, projection

private:
    void SetUniforms(int32_t w, int32_t h, float camX, float camY, bool singleLayer);
};

// One pooled temporary surface.
struct EffectTempSurface {
    int32_t width = 0, height = 0, surface = -1;
    int32_t releasedFrame = -1;
    bool inUse = false;
};

class EffectsManager {
public:
    void Init();
    void SetupEffectInfo();
    void SetupLayerEffect(CRoom* room, CLayer* layer);
    EffectInfo* GetEffectInfo(const char* name);
    // Inserts a description, replacing one of the same name.
    void AddEffectInfo(const char* name, std::unique_ptr<EffectInfo> info);
    // A new instance with default parameters, or null.
    EffectInstance* CreateNewEffectInstance(const char* name, bool unused = false);
    void StepEffectsForRoom(CRoom* room);
    void ExecuteEffectEventsForRoom(const char* name, CRoom* room, bool visibleOnly);
    int32_t AcquireTempSurface(int32_t width, int32_t height);
    void ReleaseTempSurface(int32_t surface);
    void ClearEffectsFromRooms();
    void Clean();
    // Restart: forgets the descriptions and the pool (the surfaces go with the table).
    void Finalise();

    static bool IsRValueAnEffect(const RValue& value);
    static EffectInstance* GetEffectInstance(const RValue& value);
    static ZZObjectBase* GetEffectFromRValue(const RValue& value);

    int32_t FrameCounter() const { return m_frame; }
    const std::vector<EffectTempSurface>& Pool() const { return m_pool; }
    ZZObjectBase* DummyInstance() const { return m_pDummy; }

private:
    std::unordered_map<std::string, std::unique_ptr<EffectInfo>> m_infos;
    ZZObjectBase* m_pDummy = nullptr;
    int32_t m_frame = 0;
    std::vector<EffectTempSurface> m_pool;
    bool m_initialised = false;
};

extern EffectsManager g_EffectsManager;

// Reads the effect-definitions chunk: a word not read, a count, then the offset
// of each record (name offset, JSON text offset). False, with the load marked
// failed, when the list or a record lies outside the game data.
bool EffectDefs_Load(uint8_t* payload, uint32_t size, uint8_t* base);

// Stores the value as the layer's effect (undefined clears it).
void SetLayerEffect(CLayer* layer, const RValue& value);
// The object's member of that name (searching its prototypes), or null.
RValue* GetObjectVar(ZZObjectBase* obj, const char* name);
// Calls the member when it is a method; nothing otherwise.
void CallObjectFunc(ZZObjectBase* obj, const char* name, int argc, RValue* args);
// The value a float parameter hands its shader: the value itself, or, with a
// time modulation m > 0, its phase fmod(t, m / |v|) / (m / |v|) after t seconds
// (negated for negative values).
float Effect_ModulatedValue(double value, float modulation, double seconds);
