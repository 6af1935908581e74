// The string and formatting built-ins with fuzzed arguments. The first byte
// picks the built-in among those whose name starts with "string" (the ones
// that call back into game code left out); then each argument is a kind byte
// and its payload: a text, a number, an int32 or undefined.
#include "fuzz_target.h"
#include "harness.h"

#include "core/arguments.h"
#include "core/ref_string.h"
#include "core/value.h"
#include "vm/exception.h"
#include "vm/function_registry.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

const std::vector<RFunction>& StringBuiltins() {
    static const std::vector<RFunction> found = [] {
        std::vector<RFunction> out;
        for (int32_t i = 0; i < the_numb; ++i) {
            const RFunction& f = the_functions[i];
            if (f.name == nullptr || f.routine == nullptr) continue;
            const std::string name = f.name;
            if (name.rfind("string", 0) != 0 && name != "@@string@@") continue;
            if (name == "string_foreach") continue;  // calls back into game code
            out.push_back(f);
        }
        return out;
    }();
    return found;
}

// A built-in whose result grows with a count argument legitimately builds
// strings of up to 2 GiB; such results take time and memory in proportion
// through the same code as small ones, and the size limit itself is covered by
// the unit tests. Inputs asking for more than this are skipped.
constexpr double kMaxCountedResultBytes = 16.0 * 1024 * 1024;

bool ResultTooLargeToRun(const RFunction& f, std::vector<RValue>& args) {
    if (std::strcmp(f.name, "string_repeat") != 0 || args.size() < 2) return false;
    double count = 0;
    if (args[1].kind == VALUE_REAL) count = args[1].val;
    else if (args[1].kind == VALUE_INT32) count = static_cast<double>(static_cast<int32_t>(args[1].v64));
    const double unit = args[0].kind == VALUE_STRING ? static_cast<double>(std::strlen(ZZGetString(args.data(), 0))) : 24.0;
    return count * unit > kMaxCountedResultBytes;
}

class Reader {
public:
    Reader(const uint8_t* data, size_t size) : m_p(data), m_end(data + size) {}
    bool More() const { return m_p < m_end; }
    uint8_t Byte() { return m_p < m_end ? *m_p++ : 0; }
    template <typename T>
    T Get() {
        T v{};
        const size_t n = std::min(sizeof v, static_cast<size_t>(m_end - m_p));
        std::memcpy(&v, m_p, n);
        m_p += n;
        return v;
    }
    std::string Text() {
        const size_t wanted = Byte();
        const size_t length = std::min(wanted, static_cast<size_t>(m_end - m_p));
        std::string s(reinterpret_cast<const char*>(m_p), length);
        m_p += length;
        return s;
    }

private:
    const uint8_t* m_p;
    const uint8_t* m_end;
};

}  // namespace

VQ_FUZZ_TARGET(string_builtins) {
    fuzz::EnsureRuntime();
    const std::vector<RFunction>& builtins = StringBuiltins();
    if (builtins.empty() || size == 0) return 0;
    Reader in(data, size);
    const RFunction& f = builtins[in.Byte() % builtins.size()];
    std::vector<RValue> args;
    while (in.More() && args.size() < 8) {
        RValue v{};
        v.kind = VALUE_UNDEFINED;
        switch (in.Byte() % 4) {
        case 0: ZZSetString(&v, in.Text().c_str()); break;
        case 1:
            v.kind = VALUE_REAL;
            v.val = in.Get<double>();
            break;
        case 2:
            v.kind = VALUE_INT32;
            v.v64 = in.Get<int32_t>();
            break;
        default: break;
        }
        args.push_back(v);
    }
    if (ResultTooLargeToRun(f, args)) {
        for (RValue& v : args) FREE_RValue(&v);
        return 0;
    }
    RFunction entry = f;
    RFunction* saved = g_pFunction;
    g_pFunction = &entry;
    RValue result{};
    result.kind = VALUE_UNDEFINED;
    try {
        f.routine(result, nullptr, nullptr, static_cast<int>(args.size()), args.empty() ? nullptr : args.data());
    } catch (const ZZVQLException&) {
    }
    g_pFunction = saved;
    FREE_RValue(&result);
    for (RValue& v : args) FREE_RValue(&v);
    fuzz::ResetErrors();
    fuzz::CollectNow();
    return 0;
}
