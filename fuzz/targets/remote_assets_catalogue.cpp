// The remote asset catalogue and local record (the same bytes as both), then
// checks, a listing and a scan over it; and the service texts that scripts hand
// the native classes: Base64 text and an analytics parameter object.
#include "fuzz_target.h"
#include "harness.h"

#include "extension/analytics_services.h"
#include "extension/device_utils.h"
#include "extension/remote_assets.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

VQ_FUZZ_TARGET(remote_assets_catalogue) {
    fuzz::Setup();
    const std::string text(reinterpret_cast<const char*>(data), size);
    char templ[] = "/tmp/vq_fuzz_rmc_XXXXXX";
    if (mkdtemp(templ) == nullptr) return 0;
    const std::string dir = templ;
    for (const char* name : {"/catalogue.json", "/rasc_local.json"}) {
        if (FILE* f = std::fopen((dir + name).c_str(), "wb")) {
            std::fwrite(text.data(), 1, text.size(), f);
            std::fclose(f);
        }
    }
    {
        vq_rmc client(dir + "/catalogue.json", dir);
        client.remote_assets_check("a,b/");
        client.remote_assets_check("");
        client.remote_assets_find_start("");
        while (!client.remote_assets_find_next().empty()) {
        }
        client.remote_assets_scan();
    }
    std::filesystem::remove_all(dir);
    DeviceUtils_DecodeBase64Text(text);
    YM_vqMetrica().Yandex_reportEvent_ext("fuzz", text);
    CrashReport_ErrorName(CrashReport_CleanMessage(text));
    AnalyticsServices_Reset();
    return 0;
}
