// The runner's entry: hands the command line to the platform shell.
#include "runner/runner_main.h"

int main(int argc, char** argv) { return RunnerMain(argc, argv); }
