/* A C caller that connects to a storage server: reads the server's version and build, connects a
 * stable client, tries a wrong password, and releases everything.
 *   kyr3_api_c_connect <port> <ca file> <user> <password>
 * Prints the version on the standard output; exits 0 when every step behaved. */
#include "kyr3_api.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                     \
      ++failures;                                                                                  \
    }                                                                                              \
  } while (0)

/* The text of a success envelope (tag 0, u64 length, bytes) into out; 0 when it is not one. */
static int envelope_text(const uint8_t* buffer, size_t length, char* out, size_t out_size) {
  uint64_t n = 0;
  int i;
  if (buffer == NULL || length < 12) return 0;
  if (buffer[0] != 0 || buffer[1] != 0 || buffer[2] != 0 || buffer[3] != 0) return 0;
  for (i = 7; i >= 0; --i) n = (n << 8) | buffer[4 + i];
  if (n + 12 != length || n + 1 > out_size) return 0;
  memcpy(out, buffer + 12, (size_t)n);
  out[n] = '\0';
  return 1;
}

int main(int argc, char** argv) {
  char* error = NULL;
  uint8_t* buffer = NULL;
  size_t length = 0;
  char text[512];
  KyrClient* client;
  KyrStableClient* stable;
  uint16_t port;

  if (argc != 5) {
    fprintf(stderr, "usage: kyr3_api_c_connect <port> <ca file> <user> <password>\n");
    return 2;
  }
  port = (uint16_t)atoi(argv[1]);

  client = kyrr_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  CHECK(client != NULL);
  CHECK(error == NULL);
  if (client == NULL) {
    fprintf(stderr, "connect failed: %s\n", error ? error : "(no text)");
    kyrr_free_kyr_string(error);
    return 1;
  }

  length = zelo_get_server_version2(client, &buffer);
  CHECK(envelope_text(buffer, length, text, sizeof text));
  printf("server version: %s\n", text);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_get_buildinfo2(client, &buffer);
  CHECK(envelope_text(buffer, length, text, sizeof text));
  CHECK(strncmp(text, "kyr-server(version: ", 20) == 0);
  zelo_free_byte_buffer(buffer, length);
  kyrr_free_kyr_client(client);

  stable = kyrr_stable_connect("127.0.0.1", port, argv[3], argv[4], argv[2], &error);
  CHECK(stable != NULL);
  kyrr_free_kyr_stable_client(stable);

  /* A wrong password: no handle, a text that the library releases. */
  client = kyrr_connect("127.0.0.1", port, argv[3], "not the password", argv[2], &error);
  CHECK(client == NULL);
  CHECK(error != NULL);
  kyrr_free_kyr_string(error);

  kyrr_enable_logging(); /* already set up by connecting: returns at once */

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
