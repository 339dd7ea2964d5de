// Options of the address sanitizer for every program of a sanitized build (tests, hosts, tools):
// linked into every target of such a build, since the sanitizer reads them from the program.
//
// intercept_tls_get_addr=0: the sanitizer's leak check otherwise guesses where a library's
// thread-local block lies from the bytes in front of it (an old glibc layout). Under this glibc a
// block that starts 16 bytes into a page makes it read the allocator's own header as that range,
// and the check crashes at exit ("Tracer caught signal 11"). Libraries loaded at run time with
// thread-local variables (a sensor service) hit this depending only on the heap layout. Without the
// guess the blocks are still found through glibc's own thread table.
#if defined(__SANITIZE_ADDRESS__)
#define KELP_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELP_HAS_ASAN 1
#endif
#endif

#ifdef KELP_HAS_ASAN
extern "C" __attribute__((visibility("default"), used)) const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
#endif
