// The runner's entry point.
#include "core/console.h"

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    const char* game = nullptr;
    for (int i = 1; i + 1 < argc; ++i)
        if (strcmp(argv[i], "-game") == 0) game = argv[i + 1];
    (void)game;
    fprintf(stdout, "velqor: no game to run: start-up and the game loader are not built yet\n");
    return 0;
}
