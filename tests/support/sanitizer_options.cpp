// Options of the sanitizer build's test programs. The leak checker follows the
// dynamic thread-local blocks it saw handed out; some libraries loaded at run
// time (audio and GL drivers) leave entries there that it cannot read, and its
// thread walk then faults before any leak is looked for. Our own thread-local
// data is static, so the checker loses no roots of ours without them.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
