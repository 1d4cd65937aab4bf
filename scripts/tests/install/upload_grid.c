/* Uploads a netCDF-4 grid through the installed library: makes a group and a voxet class owned by
 * it, then creates a feature from the file (a commit of its own).
 *   upload_grid <port> <ca file> <user> <password> <directory> <file name>
 * Exits 0 when the upload succeeded; prints the library's text otherwise. */
#include <kyr3_api.h>

/* The byte helpers of the library's own C callers (kyrr/kyr-api/tests/c). */
#include "c_client_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A result envelope: tag 0 and the value, or tag 1 and the error's text. */
static int succeeded(const char* step, const uint8_t* buffer, size_t length) {
  if (length >= 4 && get_u32(buffer) == 0) return 1;
  if (length >= 12 && get_u64(buffer + 4) <= length - 12)
    fprintf(stderr, "%s failed: %.*s\n", step, (int)get_u64(buffer + 4), (const char*)buffer + 12);
  else
    fprintf(stderr, "%s failed\n", step);
  return 0;
}

int main(int argc, char** argv) {
  uint8_t* buffer = NULL;
  size_t length;
  KyrClient* client;
  Record name, owner, srs, type, empty, coords, request;
  uint64_t group_id = 0, class_id = 0;
  int ok;

  if (argc != 7) {
    fprintf(stderr, "usage: upload_grid <port> <ca file> <user> <password> <directory> <file name>\n");
    return 2;
  }
  client = connect_from_args(argv);
  if (client == NULL) return 1;

  name.size = 0;
  put_text(&name, "installed");
  length = zelo_create_group2(client, name.bytes, name.size, &buffer);
  ok = succeeded("creating the group", buffer, length);
  zelo_free_byte_buffer(buffer, length);
  length = zelo_get_group_by_name2(client, name.bytes, name.size, &buffer);
  ok = ok && succeeded("finding the group", buffer, length) && length >= 8;
  if (ok) group_id = get_u32(buffer + 4);
  zelo_free_byte_buffer(buffer, length);

  name.size = owner.size = srs.size = type.size = empty.size = coords.size = 0;
  put_text(&name, "installed grids");
  put(&owner, group_id, 4);
  put(&srs, 4326, 4);
  put(&type, 4, 4); /* Voxet */
  put(&empty, 0, 8);
  put(&coords, 0, 4);
  length = zelo_create_feature_class2(client, name.bytes, name.size, owner.bytes, 4, srs.bytes, 4, type.bytes, 4,
                                      empty.bytes, 8, empty.bytes, 8, coords.bytes, 4, empty.bytes, 8, empty.bytes, 8,
                                      &buffer);
  ok = ok && succeeded("creating the class", buffer, length) && length >= 12;
  if (ok) class_id = get_u64(buffer + 4);
  zelo_free_byte_buffer(buffer, length);

  /* The file, default parsing options, netCDF (position 25), a voxet into the class, SRS by id
   * 4326, z-axis code 1, no properties, mapping, attributes or texture, a commit of its own. */
  request.size = 0;
  put_text(&request, argv[5]);
  put_zeros(&request, 3);
  put(&request, 0, 8);
  put_zeros(&request, 6);
  put(&request, 0, 8);
  put(&request, 0, 8);
  put_zeros(&request, 6);
  put(&request, 25, 4);
  put(&request, 4, 4);
  put(&request, class_id, 8);
  put(&request, 0, 4);
  put(&request, 4326, 4);
  put(&request, 0, 1);
  put(&request, 1, 4);
  put(&request, 0, 8);
  put(&request, 0, 1);
  put(&request, 0, 8);
  put(&request, 0, 1);
  put_text(&request, argv[6]);
  put_text(&request, "installed grid");
  put(&request, (uint64_t)INVALID_ID, 8);
  if (ok) {
    length = zelo_create_feature2(client, request.bytes, request.size, &buffer);
    ok = succeeded("the upload", buffer, length);
    zelo_free_byte_buffer(buffer, length);
  }

  kyrr_free_kyr_client(client);
  if (ok) printf("uploaded %s into class %llu\n", argv[6], (unsigned long long)class_id);
  return ok ? 0 : 1;
}
