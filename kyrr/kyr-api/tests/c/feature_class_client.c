/* A C caller of the feature class exports: creates a feature class, renames it, protects it
 * (its deletion is then refused), lifts the protection and deletes it.
 *   kyr3_api_c_feature_class <port> <ca file> <user> <password>
 * Exits 0 when every step behaved. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <stdio.h>
#include <string.h>
#include <stdlib.h>

/* A text argument: u64 length and bytes; returns its size. */
static size_t text_arg(uint8_t* out, const char* text) {
  size_t n = strlen(text);
  put_u64(out, n);
  memcpy(out + 8, text, n);
  return n + 8;
}

int main(int argc, char** argv) {
  uint8_t* buffer = NULL;
  size_t length;
  KyrClient* client;
  uint8_t name[64], owner[4], srs[4], type[4], empty_list[8], coords[4], id[8], new_name[64];
  size_t name_len, new_name_len;
  int64_t class_id = 0;

  if (argc != 5) {
    fprintf(stderr, "usage: kyr3_api_c_feature_class <port> <ca file> <user> <password>\n");
    return 2;
  }
  client = connect_from_args(argv);
  if (client == NULL) return 1;

  name_len = text_arg(name, "c wells");
  put_u32(owner, 3);
  put_u32(srs, 4326);
  put_u32(type, 0); /* PointSet */
  put_u64(empty_list, 0);
  put_u32(coords, 0);
  length = zelo_create_feature_class2(client, name, name_len, owner, 4, srs, 4, type, 4, empty_list, 8, empty_list, 8,
                                      coords, 4, empty_list, 8, empty_list, 8, &buffer);
  CHECK(length > 12 && get_u32(buffer) == 0);
  if (length > 12) class_id = (int64_t)get_u64(buffer + 4); /* the description starts with the id */
  zelo_free_byte_buffer(buffer, length);
  put_u64(id, (uint64_t)class_id);

  new_name_len = text_arg(new_name, "c boreholes");
  length = zelo_rename_feature_class2(client, id, 8, new_name, new_name_len, &buffer);
  CHECK(length == 4 + new_name_len && get_u32(buffer) == 0 && memcmp(buffer + 4, new_name, new_name_len) == 0);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_protect_feature_class2(client, id, 8, &buffer);
  CHECK(length == 4 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);

  /* Refused: tag 1, then the message and the kind AccessDenied (3). */
  length = zelo_delete_feature_class2(client, id, 8, &buffer);
  CHECK(length > 12 && get_u32(buffer) == 1);
  if (length > 12) {
    uint64_t n = get_u64(buffer + 4);
    CHECK(12 + n + 4 <= length && get_u32(buffer + 12 + n) == 3);
  }
  zelo_free_byte_buffer(buffer, length);

  length = zelo_deprotect_feature_class2(client, id, 8, &buffer);
  CHECK(length == 4 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);
  length = zelo_delete_feature_class2(client, id, 8, &buffer);
  CHECK(length == 4 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);

  /* A null handle is answered, not dereferenced. */
  length = zelo_delete_feature_class2(NULL, id, 8, &buffer);
  CHECK(length > 4 && get_u32(buffer) == 1);
  zelo_free_byte_buffer(buffer, length);

  kyrr_free_kyr_client(client);
  if (failures == 0) printf("feature class steps passed\n");
  return failures == 0 ? 0 : 1;
}
