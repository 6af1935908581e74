// Entry point of the link checks: each check links one library whole (every
// object file of it, used or not) with only the libraries it may call, so a
// call that climbs to a higher layer fails the build.
int main() { return 0; }
