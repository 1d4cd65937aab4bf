// gRPC finishes its shutdown on a thread of its own; when the test program exits first, the TLS
// state that thread still holds (allocated inside OpenSSL) is reported as leaked. Those blocks
// belong to gRPC's teardown, not to the client library.

extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\nleak:libssl.so\n"; }
