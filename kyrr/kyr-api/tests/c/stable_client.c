/* A C caller of the stable exports: creates a commit and finds it in the list, reads an SRS,
 * is refused a lock on a feature that does not exist, and gets nothing back without an
 * out-pointer.
 *   kyr3_api_c_stable <port> <ca file> <user> <password>
 * Exits 0 when every step behaved. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  uint8_t* buffer = NULL;
  size_t length;
  KyrStableClient* client;
  uint8_t message[32], id[8], srs[4] = {0xE6, 0x10, 0, 0}, absent[1] = {0};
  const char* text = "from C";

  if (argc != 5) {
    fprintf(stderr, "usage: kyr3_api_c_stable <port> <ca file> <user> <password>\n");
    return 2;
  }
  client = stable_connect_from_args(argv);
  if (client == NULL) return 1;

  put_u64(message, strlen(text));
  memcpy(message + 8, text, strlen(text));
  length = zelo_create_commit(client, message, 8 + strlen(text), &buffer);
  CHECK(length > 12 && get_u32(buffer) == 0);
  /* tag, id, then the message text */
  CHECK(length > 20 && get_u64(buffer + 12) == strlen(text) && memcmp(buffer + 20, text, strlen(text)) == 0);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_list_commits(client, &buffer);
  CHECK(length > 12 && get_u32(buffer) == 0 && get_u64(buffer + 4) == 1);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_get_srs_by_id(client, srs, sizeof srs, &buffer);
  CHECK(length > 8 && get_u32(buffer) == 0 && get_u32(buffer + 4) == 4326);
  zelo_free_byte_buffer(buffer, length);

  put_u64(id, 777);
  length = zelo_acquire_lock(client, id, 8, absent, 1, absent, 1, &buffer);
  CHECK(length > 4 && get_u32(buffer) == 1);
  zelo_free_byte_buffer(buffer, length);

  CHECK(zelo_list_srs(client, NULL) == 0);

  kyrr_free_kyr_stable_client(client);
  return failures == 0 ? 0 : 1;
}
