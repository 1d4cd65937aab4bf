/* A C caller that makes the mistakes callers from other languages make with handles: a call on a
 * freed handle, a second free, a pointer that is no handle, and a handle of the other kind. Each
 * call must answer the error record "invalid handle"; live handles keep working afterwards.
 *   kyr3_api_c_handles <port> <ca file> <user> <password>
 * Exits 0 when every step behaved; a crash is a failure. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <stdlib.h>

static const char kInvalid[] = "invalid handle";

/* 1 when the buffer is an error envelope whose message is "invalid handle". */
static int is_invalid_handle(const uint8_t* buffer, size_t length) {
  const size_t n = sizeof kInvalid - 1;
  if (buffer == NULL || length < 12 + n || get_u32(buffer) != 1) return 0;
  return get_u64(buffer + 4) == n && memcmp(buffer + 12, kInvalid, n) == 0;
}

static int full_call_refused(KyrClient* client) {
  uint8_t* buffer = NULL;
  size_t length = zelo_get_server_version2(client, &buffer);
  int refused = is_invalid_handle(buffer, length);
  zelo_free_byte_buffer(buffer, length);
  return refused;
}

static int stable_call_refused(KyrStableClient* client) {
  uint8_t* buffer = NULL;
  size_t length = zelo_list_commits(client, &buffer);
  int refused = is_invalid_handle(buffer, length);
  zelo_free_byte_buffer(buffer, length);
  return refused;
}

int main(int argc, char** argv) {
  char* error = NULL;
  uint8_t* buffer = NULL;
  size_t length;
  uint16_t port;
  KyrClient *client, *freed;
  KyrStableClient *stable, *freed_stable;
  long not_a_handle[16] = {0};
  KyrClient* heap_junk;

  if (argc != 5) {
    fprintf(stderr, "usage: kyr3_api_c_handles <port> <ca file> <user> <password>\n");
    return 2;
  }
  port = (uint16_t)atoi(argv[1]);
  client = kyrr_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  stable = kyrr_stable_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  freed = kyrr_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  freed_stable = kyrr_stable_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  if (!client || !stable || !freed || !freed_stable) {
    fprintf(stderr, "connect failed: %s\n", error ? error : "(no text)");
    return 1;
  }

  /* A call after the free, then a second free. */
  kyrr_free_kyr_client(freed);
  CHECK(full_call_refused(freed));
  kyrr_free_kyr_client(freed);
  CHECK(full_call_refused(freed));
  kyrr_free_kyr_stable_client(freed_stable);
  CHECK(stable_call_refused(freed_stable));
  kyrr_free_kyr_stable_client(freed_stable);

  /* Pointers that are no handle: on the stack, on the heap; freeing them does nothing. */
  CHECK(full_call_refused((KyrClient*)not_a_handle));
  CHECK(stable_call_refused((KyrStableClient*)not_a_handle));
  heap_junk = (KyrClient*)calloc(1, 256);
  CHECK(full_call_refused(heap_junk));
  kyrr_free_kyr_client(heap_junk);
  kyrr_free_kyr_stable_client((KyrStableClient*)not_a_handle);
  free(heap_junk);

  /* A handle of the other kind: refused by the call and ignored by the other kind's free. */
  CHECK(full_call_refused((KyrClient*)stable));
  CHECK(stable_call_refused((KyrStableClient*)client));
  kyrr_free_kyr_client((KyrClient*)stable);
  kyrr_free_kyr_stable_client((KyrStableClient*)client);

  /* The live handles were not harmed by any of it. */
  length = zelo_get_server_version2(client, &buffer);
  CHECK(length > 12 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);
  length = zelo_list_commits(stable, &buffer);
  CHECK(length >= 12 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);

  kyrr_free_kyr_client(client);
  kyrr_free_kyr_stable_client(stable);
  kyrr_free_kyr_client(NULL);
  kyrr_free_kyr_stable_client(NULL);
  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
