/*
 * Packs the controls of each player into a few bits per frame and unpacks them into the structs
 * that scripts read. The definition, sorted by code, fixes the order and width of the fields, so
 * PollInput and CreateInputStruct walk it alike and arrive at the same bit offsets. The combined
 * buffers hold the players side by side, g_inputSize bytes each. CommitInputBuffer turns the
 * scratch frame into the current one and keeps the one before it, from which presses and releases
 * are derived. The definition must be final before InitInputBuffers, which sizes the buffers from
 * it.
 */
#include "rollback/rollback_input.h"

#include "core/array.h"
#include "core/console.h"
#include "core/error.h"
#include "core/object.h"
#include "core/value_convert.h"
#include "core/variable_names.h"
#include "platform/gamepad.h"
#include "platform/input_state.h"
#include "room/window_views.h"
#include "vm/struct_constructor.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <unordered_map>

namespace Rollback {

namespace {

// Kept sorted by code and always replaced together with g_inputSize. One without the other would
// break the bit layout.
std::vector<InputEntry> g_definition;
std::unordered_map<int32_t, std::vector<InputEntry>> g_inputMocks;
// Bytes per player, rounded up from the sum of the code widths.
int32_t g_inputSize = 0;
int32_t g_numPlayers = 0;
// PollInput returns a reference to this buffer, so its contents last only until the next poll.
InputBuffer g_localInput;
std::vector<InputBuffer> g_playerInput;
// The frame before g_playerInput, needed only to tell a fresh press or release from a held key.
std::vector<InputBuffer> g_playerInputLast;
// The last committed frame of all players. g_combinedScratch receives the next one until
// CommitInputBuffer takes it over.
InputBuffer g_combinedInput;
InputBuffer g_combinedScratch;

// Bools do not count as numbers here, so a bool in an input definition is reported as an error.
bool IsNumber(const RValue& v) {
    const uint32_t k = KindOf(v);
    return k == VALUE_REAL || k == VALUE_INT32 || k == VALUE_INT64;
}

bool IsStick(int32_t code) { return code >= 32785 && code <= 32788; }
bool IsAnalogueButton(int32_t code) { return code == 32775 || code == 32776; }
// This range includes the sticks and analogue buttons, so callers test those narrower cases inside
// it before treating a code as a plain button.
bool IsGamepad(int32_t code) { return code >= 32769 && code <= 32788; }

// The first pad, when any pad is connected.
VQGamePad* ConnectedPad() {
    if (VQGamePad::ms_ppGamePads == nullptr) return nullptr;
    bool any = false;
    for (int32_t i = 0; i < VQGamePad::msGamePadCount; ++i) {
        VQGamePad* p = VQGamePad::ms_ppGamePads[i];
        if (p != nullptr && p->m_connected) any = true;
    }
    return any && VQGamePad::msGamePadCount > 0 ? VQGamePad::ms_ppGamePads[0] : nullptr;
}

// Writes value's low width bits at position p, most significant bit first.
void WriteBits(uint8_t* out, int32_t size, int32_t p, int32_t width, uint32_t value) {
    // Positions count from the lowest bit of each byte. Writing 5 (binary 101) with width 3 at
    // position 6 sets bit 6 of byte 0, leaves bit 7, and sets bit 0 of byte 1. Only ones are
    // written, so the buffer must be zeroed beforehand.
    for (int32_t i = 0; i < width; ++i) {
        const int32_t pos = p + i;
        if ((pos >> 3) >= size) return;
        if (((value >> (width - 1 - i)) & 1u) != 0) out[pos >> 3] |= static_cast<uint8_t>(1u << (pos & 7));
    }
}

// The mirror of WriteBits. Bits past the end, or from a null buffer, read as 0 but still shift the
// value, so the remaining bits keep their places.
uint32_t ReadBits(const uint8_t* in, int32_t size, int32_t p, int32_t width) {
    uint32_t v = 0;
    for (int32_t i = 0; i < width; ++i) {
        const int32_t pos = p + i;
        v <<= 1;
        if (in != nullptr && (pos >> 3) < size && ((in[pos >> 3] >> (pos & 7)) & 1u) != 0) v |= 1u;
    }
    return v;
}

uint32_t SampleCode(int32_t code) {
    if (IsGamepad(code)) {
        VQGamePad* pad = ConnectedPad();
        if (pad == nullptr) return 0;
        if (IsStick(code)) {
            const float a = pad->AxisValue(TranslateGamepadAxisM(0, code));
            // Maps an axis from -1 to 1 onto 0 to 500, which fits 9 bits. For 0.5 this gives 1.5 *
            // 500 * 0.5 = 375, and CreateInputStruct turns it back with 375 / 500 * 2 - 1 = 0.5.
            return static_cast<uint32_t>(static_cast<int32_t>((a + 1.0f) * 500.0f * 0.5f));
        }
        const int32_t button = TranslateGamepadButtonM(0, code);
        // A button value from 0 to 1 becomes 0 to 250 and fits 8 bits, so 0.5 travels as 125.
        if (IsAnalogueButton(code)) return static_cast<uint32_t>(static_cast<int32_t>(pad->ButtonValue(button) * 250.0f));
        return pad->ButtonDown(button) ? 1u : 0u;
    }
    // Codes 1 to 5 are mouse buttons and must be tested before the keyboard range, which also
    // contains them.
    if (code >= 1 && code <= 5) return IO_Button_Down(code, 0) ? 1u : 0u;
    if (code == 40960 || code == 40961) {
        int32_t x = 0, y = 0;
        if (code == 40960)
            GR_Window_Views_Convert(g_MouseX, 0, &x, &y, true);
        else
            GR_Window_Views_Convert(0, g_MouseY, &x, &y, true);
        // View coordinates may be negative, so all 32 bits are kept. -5 travels as 4294967291, and
        // the cast to int32_t in CreateInputStruct restores it.
        return static_cast<uint32_t>(code == 40960 ? x : y);
    }
    // The mask matches the 14 bits that InputCodeWidth reserves. Values from 0 to 16383 come
    // through unchanged.
    if (code == 40962) return static_cast<uint32_t>(g_MouseX) & 0x3FFFu;
    if (code == 40963) return static_cast<uint32_t>(g_MouseY) & 0x3FFFu;
    if (code == 40964) return IO_Wheel_Up(0) ? 1u : 0u;
    if (code == 40965) return IO_Wheel_Down(0) ? 1u : 0u;
    if (code >= 0 && code <= 255) return IO_Key_Down(code) ? 1u : 0u;
    return 0;
}

void SetField(ZZObjectBase* s, const std::string& name, double value, std::map<std::string, double>& seen) {
    // Several codes may share a label, and the first non-zero value wins. With "left" on 37 and
    // 65, key 37 up and 65 down, the 0 is replaced by 1; with 37 down, a 0 from 65 is ignored. The
    // _pressed and _released fields are merged separately by the same rule.
    auto it = seen.find(name);
    if (it != seen.end() && it->second != 0) return;
    seen[name] = value;
    s->Add(name.c_str(), value, VARFLAG_DEFAULT);
}

void SetBoolField(ZZObjectBase* s, const std::string& name, bool value) {
    s->Add(name.c_str(), value, VARFLAG_DEFAULT);
}

void MockFields(ZZObjectBase* s, const InputEntry& e) {
    const int32_t code = e.code;
    const std::string& l = e.label;
    if (IsGamepad(code)) {
        VQGamePad* pad = ConnectedPad();
        // Without a pad nothing is written, so the fields decoded from the input buffer stay
        // visible.
        if (pad == nullptr) return;
        if (IsStick(code)) {
            s->Add(l.c_str(), static_cast<double>(pad->AxisValue(TranslateGamepadAxisM(0, code))), VARFLAG_DEFAULT);
            return;
        }
        const int32_t b = TranslateGamepadButtonM(0, code);
        if (IsAnalogueButton(code)) {
            s->Add(l.c_str(), static_cast<double>(pad->ButtonValue(b)), VARFLAG_DEFAULT);
            return;
        }
        SetBoolField(s, l, pad->ButtonDown(b));
        SetBoolField(s, l + "_pressed", pad->ButtonPressed(b));
        SetBoolField(s, l + "_released", pad->ButtonReleased(b));
        return;
    }
    if (code == 40960 || code == 40961) {
        int32_t x = 0, y = 0;
        GR_Window_Views_Convert(g_MouseX, g_MouseY, &x, &y, true);
        s->Add(l.c_str(), code == 40960 ? x : y, VARFLAG_DEFAULT);
        return;
    }
    if (code == 40962 || code == 40963) {
        s->Add(l.c_str(), code == 40962 ? g_MouseX : g_MouseY, VARFLAG_DEFAULT);
        return;
    }
    // As in SampleCode, the mouse buttons have to be picked out before the keyboard calls at the
    // end.
    if (code >= 1 && code <= 5) {
        SetBoolField(s, l, IO_Button_Down(code, 0));
        SetBoolField(s, l + "_pressed", IO_Button_Pressed(code, 0));
        SetBoolField(s, l + "_released", IO_Button_Released(code, 0));
        return;
    }
    SetBoolField(s, l, IO_Key_Down(code));
    SetBoolField(s, l + "_pressed", IO_Key_Pressed(code));
    SetBoolField(s, l + "_released", IO_Key_Released(code));
}

}  // namespace

// ---- buffers ----

void InputBuffer::SetSize(int32_t n) {
    // An unchanged size keeps both the memory and its contents, so PollInput can call this each
    // time without allocating. A new size gives a zeroed buffer, and zero or less gives none.
    if (n == m_size && (m_data != nullptr || n == 0)) return;
    delete[] m_data;
    // Pointer and size are cleared before the allocation, so if new throws, the object is left
    // empty and does not point at freed memory.
    m_data = nullptr;
    m_size = 0;
    if (n <= 0) return;
    m_data = new uint8_t[static_cast<size_t>(n)]();
    m_size = n;
}

void InputBuffer::Release() {
    delete[] m_data;
    m_data = nullptr;
    m_size = 0;
}

// Writer and reader both take their widths from here. A width must hold the largest value
// SampleCode yields for the code: 500 for sticks, 250 for analogue buttons, one bit for plain
// keys.
int32_t InputCodeWidth(int32_t code) {
    if (IsStick(code)) return 9;
    if (IsAnalogueButton(code)) return 8;
    if (code == 40960 || code == 40961) return 32;
    if (code == 40962 || code == 40963) return 14;
    return 1;
}

bool compareInput(const InputEntry& a, const InputEntry& b) { return a.code < b.code; }

// ---- definitions ----

namespace {
// A struct with no variable set counts as one without a variable table.
bool HasNoVariables(ZZObjectBase* o) {
    if (o == nullptr || o->m_yyvarsMap == nullptr) return true;
    for (auto& e : *o->m_yyvarsMap)
        if (e.m_value != nullptr && KindOf(*e.m_value) != VALUE_UNSET) return false;
    return true;
}
}  // namespace

void SetInputDefinition(ZZObjectBase* definition) {
    if (HasNoVariables(definition)) {
        ZZError("Empty input definition.");
        return;
    }
    // Entries are gathered locally and moved into g_definition at the end, so a definition refused
    // for its width leaves the former one in use.
    std::vector<InputEntry> entries;
    int32_t total = 0;
    std::set<int32_t> seen;
    auto push = [&](const char* label, int32_t code) {
        // A duplicate still goes in after the report (when the report returns).
        if (seen.count(code) != 0) ZZError("Input definition contains constant %d twice which is not allowed.", code);
        seen.insert(code);
        total += InputCodeWidth(code);
        dbg_csol->Output("Pushing '%s' with keycode '%d' to input definition, size %d bits.\n", label, code, total);
        entries.push_back({label, code});
    };
    for (auto& element : *definition->m_yyvarsMap) {
        RValue* v = element.m_value;
        if (v == nullptr || KindOf(*v) == VALUE_UNSET) continue;
        const char* name = Code_Variable_Find_Name(-1, element.m_key);
        const char* label = name != nullptr ? name : "";
        if (IsNumber(*v)) {
            push(label, INT32_RValue(v));
        } else if (KindOf(*v) == VALUE_ARRAY && v->pRefArray != nullptr) {
            // An array binds several codes to one label, and each takes its own bits. {left: [37,
            // 65]} gives two one-bit entries that SetField later merges into one field.
            RefDynamicArrayOfRValue* arr = v->pRefArray;
            for (int32_t i = 0; i < arr->m_length; ++i) {
                const RValue& e = arr->m_Array[i];
                if (IsNumber(e))
                    push(label, INT32_RValue(&e));
                else
                    ZZError("Input definition with label %s is not a real value or array of reals.", label);
            }
        } else {
            ZZError("Input definition with label %s is not a real value or array of reals.", label);
        }
    }
    // A player's input travels in records of 30 bytes: a wider definition is refused.
    if (total > kMaxInputBytes * 8) {
        ZZError("Input definition is %d bits wide, more than the %d bits a player's input can hold.", total,
                kMaxInputBytes * 8);
        return;
    }
    // Sorting makes the bit layout independent of the order in which the variable map yields its
    // elements. Being stable, it leaves entries with equal codes in the order they were pushed.
    std::stable_sort(entries.begin(), entries.end(), compareInput);
    g_definition = std::move(entries);
    // Rounds up to whole bytes: 12 bits need 2 bytes, 33 bits need 5. Existing buffers are not
    // resized here.
    g_inputSize = (total + 7) / 8;
}

void SetMockInputDefinition(int32_t playerId, ZZObjectBase* definition) {
    if (HasNoVariables(definition)) {
        ZZError("Empty mock input definition for player_id %d.", playerId);
        return;
    }
    std::vector<InputEntry> entries;
    for (auto& element : *definition->m_yyvarsMap) {
        RValue* v = element.m_value;
        if (v == nullptr || KindOf(*v) == VALUE_UNSET) continue;
        const char* name = Code_Variable_Find_Name(-1, element.m_key);
        const char* label = name != nullptr ? name : "";
        if (!IsNumber(*v)) ZZError("Mock definition contains non-real value.");
        const int32_t code = IsNumber(*v) ? INT32_RValue(v) : TruncToInt32Saturated(REAL_RValue_Ex(v));
        dbg_csol->Output("Pushing '%s' with keycode '%d' to mock input definition for player_id %d.\n", label, code,
                         playerId);
        // Mocks are not sorted and have no width, since MockFields reads the devices directly and
        // never packs them. If two entries share a label, the later one overwrites the earlier.
        entries.push_back({label, code});
    }
    g_inputMocks[playerId] = std::move(entries);
}

void MakeDefaultInputDefinition() {
    // Defaults step in only when no definition was made.
    if (!g_definition.empty()) return;
    const InputEntry defaults[] = {{"w", 87},    {"a", 65},     {"s", 83},  {"d", 68},    {"z", 90},    {"x", 88},
                                   {"c", 67},    {"space", 32}, {"up", 38}, {"left", 37}, {"down", 40}, {"right", 39}};
    g_definition.assign(std::begin(defaults), std::end(defaults));
    std::stable_sort(g_definition.begin(), g_definition.end(), compareInput);
    // Each default is a plain key of one bit, so counting entries is enough: 12 keys give (12 + 7)
    // / 8 = 2 bytes. A wider code among the defaults would need its InputCodeWidth added up
    // instead.
    g_inputSize = (static_cast<int32_t>(g_definition.size()) + 7) / 8;
}

const std::vector<InputEntry>& GetInputDefinition() { return g_definition; }
int32_t GetInputSize() { return g_inputSize; }
int32_t GetInputPlayerCount() { return g_numPlayers; }
InputBuffer& GetInputBuffer() { return g_combinedScratch; }
InputBuffer& GetInputState() { return g_combinedInput; }

void InitInputBuffers(int32_t playerCount) {
    if (playerCount < 0) playerCount = 0;
    g_numPlayers = playerCount;
    g_localInput.SetSize(g_inputSize);
    g_playerInput.resize(static_cast<size_t>(playerCount));
    g_playerInputLast.resize(static_cast<size_t>(playerCount));
    for (InputBuffer& b : g_playerInput) b.SetSize(g_inputSize);
    for (InputBuffer& b : g_playerInputLast) b.SetSize(g_inputSize);
    // Player i occupies the bytes from i * g_inputSize on. Four players with 2 bytes each need 8
    // bytes.
    g_combinedInput.SetSize(g_inputSize * playerCount);
    g_combinedScratch.SetSize(g_inputSize * playerCount);
}

void ResetInputBuffers() {
    // The definition and the combined buffers survive this reset. With no players left,
    // CreateInputStruct refuses every id until InitInputBuffers runs again.
    g_inputMocks.clear();
    g_playerInput.clear();
    g_playerInputLast.clear();
    g_numPlayers = 0;
}

void FinaliseInput() {
    ResetInputBuffers();
    // With the definition empty, MakeDefaultInputDefinition can fill in the defaults again for the
    // next game.
    g_definition.clear();
    g_inputSize = 0;
    g_localInput.Release();
    g_combinedInput.Release();
    g_combinedScratch.Release();
}

InputBuffer& PollInput() {
    g_localInput.SetSize(g_inputSize);
    uint8_t* out = g_localInput.GetBuffer();
    const int32_t size = g_localInput.GetSize();
    // Needed because WriteBits only sets bits. Without it a released key would stay down.
    if (out != nullptr) std::memset(out, 0, static_cast<size_t>(size));
    int32_t p = 0;
    for (const InputEntry& e : g_definition) {
        const int32_t w = InputCodeWidth(e.code);
        if (out != nullptr) WriteBits(out, size, p, w, SampleCode(e.code));
        p += w;
    }
    return g_localInput;
}

void CommitInputBuffer() {
    const int32_t n = g_inputSize;
    // The order matters: each player's last frame is taken from g_combinedInput before the final
    // copy overwrites it with the scratch frame. Since GetInputState gives out g_combinedInput for
    // writing, a change made through it also changes what counts as the last frame.
    for (int32_t i = 0; i < g_numPlayers; ++i) {
        const size_t off = static_cast<size_t>(i) * static_cast<size_t>(n);
        if (off + static_cast<size_t>(n) > static_cast<size_t>(g_combinedInput.GetSize())) break;
        if (n > 0) {
            std::memcpy(g_playerInputLast[static_cast<size_t>(i)].GetBuffer(), g_combinedInput.GetBuffer() + off,
                        static_cast<size_t>(n));
            std::memcpy(g_playerInput[static_cast<size_t>(i)].GetBuffer(), g_combinedScratch.GetBuffer() + off,
                        static_cast<size_t>(n));
        }
    }
    if (g_combinedInput.GetSize() > 0 && g_combinedInput.GetSize() == g_combinedScratch.GetSize())
        std::memcpy(g_combinedInput.GetBuffer(), g_combinedScratch.GetBuffer(),
                    static_cast<size_t>(g_combinedInput.GetSize()));
}

void CreateInputStruct(RValue& result, int32_t playerId, bool syncTest) {
    // The struct is built before the range check, so an id out of range yields an empty struct and
    // not a null one.
    ZZObjectBase* s = ZZObjectBase::Alloc(0, VALUE_UNSET, OBJECT_KIND_STRUCT);
    result = RValue{};
    result.pObj = s;
    result.kind = VALUE_OBJECT;
    JS_GenericObjectConstructor(result, nullptr, nullptr, 0, nullptr);
    if (playerId < 0 || playerId >= g_numPlayers) {
        ZZError("Input player_id %d is out of range.", playerId);
        return;
    }
    InputBuffer& nowBuf = g_playerInput[static_cast<size_t>(playerId)];
    InputBuffer& beforeBuf = g_playerInputLast[static_cast<size_t>(playerId)];
    std::map<std::string, double> seen;
    int32_t p = 0;
    for (const InputEntry& e : g_definition) {
        const int32_t w = InputCodeWidth(e.code);
        const uint32_t v = ReadBits(nowBuf.GetBuffer(), nowBuf.GetSize(), p, w);
        if (e.code == 40960 || e.code == 40961) {
            SetField(s, e.label, static_cast<double>(static_cast<int32_t>(v)), seen);
        } else if (e.code == 40962 || e.code == 40963) {
            SetField(s, e.label, static_cast<double>(v), seen);
        } else if (IsAnalogueButton(e.code)) {
            SetField(s, e.label, static_cast<double>(static_cast<float>(v) / 250.0f), seen);
        } else if (IsStick(e.code)) {
            SetField(s, e.label, static_cast<double>((static_cast<float>(v) / 500.0f) * 2.0f - 1.0f), seen);
        } else {
            // Both frames are read at the same position p. Before 0 and now 1 is a press, before 1
            // and now 0 a release, and equal values give neither.
            const uint32_t before = ReadBits(beforeBuf.GetBuffer(), beforeBuf.GetSize(), p, w);
            SetField(s, e.label, v != 0 ? 1.0 : 0.0, seen);
            SetField(s, e.label + "_pressed", (v != 0 && before == 0) ? 1.0 : 0.0, seen);
            SetField(s, e.label + "_released", (v == 0 && before != 0) ? 1.0 : 0.0, seen);
        }
        p += w;
    }
    // Mocks come last so that they overwrite the decoded fields with live device values. Outside a
    // sync test they are ignored.
    if (syncTest) {
        auto it = g_inputMocks.find(playerId);
        if (it != g_inputMocks.end())
            for (const InputEntry& e : it->second) MockFields(s, e);
    }
}

}  // namespace Rollback
