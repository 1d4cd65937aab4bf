/* A C caller of the feature exports: creates a feature from an SFSPLUS file (with a commit of
 * its own), downloads it as SFS into memory and finds the file's points, and is refused an
 * unknown z-axis code.
 *   kyr3_api_c_feature <port> <ca file> <user> <password> <directory> <feature class id>
 * The directory holds "model.SFSP". Exits 0 when every step behaved. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* The upload request: the file, default parsing options, SFSPLUS, a point set into the class,
 * SRS by id 4326, the z-axis code, no properties, mapping, attributes or texture, a commit of
 * its own. */
static void upload_request(Record* r, const char* dir, uint64_t class_id, uint32_t z_axis) {
  r->size = 0;
  put_text(r, dir);
  /* parsing options: 3 absent, no cross-parse requests, 6 absent, two empty lists, 6 absent */
  put_zeros(r, 3);
  put(r, 0, 8);
  put_zeros(r, 6);
  put(r, 0, 8);
  put(r, 0, 8);
  put_zeros(r, 6);
  put(r, 1, 4);        /* SFSPLUS */
  put(r, 0, 4);        /* point set */
  put(r, class_id, 8); /* target class */
  put(r, 0, 4);        /* SRS by database id ... */
  put(r, 4326, 4);     /* ... 4326 */
  put(r, 0, 1);        /* no axis mapping */
  put(r, z_axis, 4);
  put(r, 0, 8); /* property ids */
  put(r, 0, 1); /* attribute mapping */
  put(r, 0, 8); /* attribute values */
  put(r, 0, 1); /* texture */
  put_text(r, "model.SFSP");
  put_text(r, "from C");
  put(r, (uint64_t)INVALID_ID, 8);
}

int main(int argc, char** argv) {
  uint8_t* buffer = NULL;
  size_t length;
  KyrClient* client;
  Record request;
  uint64_t feature_id = 0;
  const char* points = "multipoint z ((1 0 0), (2 0 0), (3 0 5))";

  if (argc != 7) {
    fprintf(stderr, "usage: kyr3_api_c_feature <port> <ca file> <user> <password> <dir> <class id>\n");
    return 2;
  }
  client = connect_from_args(argv);
  if (client == NULL) return 1;

  upload_request(&request, argv[5], (uint64_t)strtoull(argv[6], NULL, 10), 3);
  length = zelo_create_feature2(client, request.bytes, request.size, &buffer);
  CHECK(length > 4 && get_u32(buffer) == 1);
  zelo_free_byte_buffer(buffer, length);

  upload_request(&request, argv[5], (uint64_t)strtoull(argv[6], NULL, 10), 1);
  length = zelo_create_feature2(client, request.bytes, request.size, &buffer);
  CHECK(length > 12 && get_u32(buffer) == 0);
  if (length > 12) feature_id = get_u64(buffer + 4);
  zelo_free_byte_buffer(buffer, length);

  /* download parameters: that feature, no SRS, commit key 0, no lock, properties, no property
   * ids, no version, area, transformation or tiling, one absent colour map, no segmentation or
   * simplification; then the SFS writer options */
  request.size = 0;
  put(&request, 1, 8);
  put(&request, feature_id, 8);
  put(&request, 0, 1);
  put(&request, 0, 4);
  put_zeros(&request, 3);
  put(&request, 0, 4);
  put_zeros(&request, 3);
  put(&request, 1, 8);
  put(&request, 0, 1);
  put_zeros(&request, 2);
  put(&request, 1, 4);
  length = zelo_download_feature2(client, request.bytes, request.size, &buffer);
  CHECK(length > 12 && get_u32(buffer) == 0 && get_u64(buffer + 4) == 1);
  if (length > 12 && get_u32(buffer) == 0) {
    const uint64_t name_len = get_u64(buffer + 12);
    const uint8_t* content = buffer + 20 + name_len;
    CHECK(get_u64(content) == strlen(points) && memcmp(content + 8, points, strlen(points)) == 0);
  } else if (length > 4) {
    fprintf(stderr, "download failed: %.*s\n", (int)(length - 4), (const char*)buffer + 4);
  }
  zelo_free_byte_buffer(buffer, length);

  kyrr_free_kyr_client(client);
  return failures == 0 ? 0 : 1;
}
