// The path chunk read from any bytes: the input is the game data image, whose
// first word (where "FORM" would be) gives the offset of the chunk's payload;
// the payload runs to the end of the input. Every path the loader accepted is
// then walked: its points, its computed polyline and positions along it.
#include "fuzz_target.h"
#include "harness.h"

#include "core/game_data.h"
#include "instance/paths.h"

#include <cstring>
#include <vector>

VQ_FUZZ_TARGET(path_chunk) {
    fuzz::Setup();
    std::vector<uint8_t> image;
    uint32_t payload = 0;
    if (!fuzz::GameImage(data, size, 0, 4, image, payload)) return 0;
    uint8_t* base = image.data();
    if (Path_Load(base + payload, static_cast<uint32_t>(size - payload), base)) {
        float sum = 0;
        for (int i = 0; i < Path_Number(); ++i) {
            CPath* p = Path_Data(i);
            sum += static_cast<float>(std::strlen(Path_Name(i)));
            if (p == nullptr) continue;
            for (int k = 0; k < p->GetCount(); ++k) sum += p->GetPoint(k).speed;
            for (float t : {0.0f, 0.3f, 0.5f, 0.99f, 1.0f}) sum += p->XPosition(t) + p->Speed(t);
            p->SetPrecision(p->GetPrecision());
            p->Reverse();
            p->Rotate(33);
        }
        (void)sum;
    }
    Path_Init();
    g_pWADBaseAddress = nullptr;
    g_pWADEndAddress = nullptr;
    g_nWADFileLength = 0;
    GameFile_ResetFailures();
    return 0;
}
