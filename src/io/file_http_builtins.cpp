// The web-request built-ins registered with the file family. The requests
// themselves belong to the networking subsystem, which is not built yet: a call
// that would start one reports that instead.
#include "core/arguments.h"
#include "core/builtin_args.h"
#include "core/error.h"
#include "core/ref_string.h"
#include "vm/function_registry.h"

#include <cstring>
#include <strings.h>

namespace {

int32_t g_connectTimeout = 60000;

void SetReal(RValue& r, double d) {
    FREE_RValue(&r);
    r.val = d;
    r.kind = VALUE_REAL;
}

bool IsWebAddress(const char* url) {
    return url != nullptr && (strncasecmp(url, "http://", 7) == 0 || strncasecmp(url, "https://", 8) == 0);
}

// -1 for an address that is not a web address; otherwise the missing
// subsystem is reported.
void RequestStandIn(RValue& result, const char* name, const char* url) {
    SetReal(result, -1);
    if (!IsWebAddress(url)) return;
    ZZError("%s: HTTP requests are not available yet (the networking subsystem is not built)", name);
}

void F_HttpPostString(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    RequestStandIn(result, "http_post_string", ZZGetString(f.get(), 0));
}
void F_HttpGet(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    RequestStandIn(result, "http_get", ZZGetString(f.get(), 0));
}
void F_HttpGetFile(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<2> f(args, argc);
    RequestStandIn(result, "http_get_file", ZZGetString(f.get(), 0));
}
void F_HttpRequest(RValue& result, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<4> f(args, argc);
    RequestStandIn(result, "http_request", ZZGetString(f.get(), 0));
}
void F_HttpGetRequestCrossOrigin(RValue& result, CInstance*, CInstance*, int, RValue*) {
    FREE_RValue(&result);
    ZZCreateString(&result, "");
}
void F_HttpSetRequestCrossOrigin(RValue&, CInstance*, CInstance*, int, RValue*) {}
void F_HttpGetConnectTimeout(RValue& result, CInstance*, CInstance*, int, RValue*) {
    SetReal(result, g_connectTimeout);
}
void F_HttpSetConnectTimeout(RValue&, CInstance*, CInstance*, int argc, RValue* args) {
    FixedArgs<1> f(args, argc);
    const int64_t t = ZZGetInt64(f.get(), 0);
    g_connectTimeout = static_cast<int32_t>(t < 1 ? 1 : t > 600000 ? 600000 : t);
}

}  // namespace

void InitFileHttpFunctions() {
    g_connectTimeout = 60000;
    Function_Add("http_post_string", F_HttpPostString, 2, true);
    Function_Add("http_get", F_HttpGet, 1, true);
    Function_Add("http_get_file", F_HttpGetFile, 2, true);
    Function_Add("http_request", F_HttpRequest, 4, true);
    Function_Add("http_get_request_crossorigin", F_HttpGetRequestCrossOrigin, 0, true);
    Function_Add("http_set_request_crossorigin", F_HttpSetRequestCrossOrigin, 1, true);
    Function_Add("http_get_connect_timeout", F_HttpGetConnectTimeout, 0, true);
    Function_Add("http_set_connect_timeout", F_HttpSetConnectTimeout, 1, true);
}
