/* A C caller of the user and catalogue exports: creates a group, looks it up by name, grants it
 * a right on a feature class and lists that right (one 20-byte record), then is refused a task id
 * that is no UUID.
 *   kyr3_api_c_users <port> <ca file> <user> <password>
 * Exits 0 when every step behaved. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv) {
  static const uint8_t expected_right[20] = {5, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0};
  uint8_t* buffer = NULL;
  size_t length;
  KyrClient* client;
  uint8_t name[16], target[8], grantee[8], level[4], task[8];
  uint32_t group_id = 0;

  if (argc != 5) return 2;
  client = connect_from_args(argv);
  if (client == NULL) return 1;

  put_u64(name, 7);
  memcpy(name + 8, "c-group", 7);
  length = zelo_create_group2(client, name, 15, &buffer);
  CHECK(length == 4 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_get_group_by_name2(client, name, 15, &buffer);
  CHECK(length == 4 + 4 + 8 + 7 && get_u32(buffer) == 0);
  if (length >= 8) group_id = get_u32(buffer + 4);
  zelo_free_byte_buffer(buffer, length);

  put_u64(target, 5);
  put_u32(grantee, 1); /* a group */
  put_u32(grantee + 4, group_id);
  put_u32(level, 1); /* Read */
  length = zelo_grant_right_for_feature_class(client, target, 8, grantee, 8, level, 4, &buffer);
  CHECK(length == 4 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_list_rights_for_feature_class(client, target, 8, &buffer);
  CHECK(length == 4 + 8 + 20);
  if (length == 32) {
    uint8_t want[20];
    memcpy(want, expected_right, 20);
    put_u32(want + 16, group_id);
    CHECK(memcmp(buffer + 12, want, 20) == 0);
  }
  zelo_free_byte_buffer(buffer, length);

  put_u64(task, 0); /* the empty text */
  length = zelo_delete_background_task(client, task, 8, &buffer);
  CHECK(length > 4 && get_u32(buffer) == 1);
  zelo_free_byte_buffer(buffer, length);

  kyrr_free_kyr_client(client);
  return failures == 0 ? 0 : 1;
}
