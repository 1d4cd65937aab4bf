/* A C caller of the model-tree exports: builds a two-element tree with the stable exports, walks
 * it, renames the child, asks for the geometry ids below the root, is refused the removal of a
 * sorting rule that does not exist, and gets the fixed error buffer for a null client.
 *   kyr3_api_c_diva <port> <ca file> <user> <password>
 * Exits 0 when every step behaved. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A new element (label, owner 1); its id, or 0. */
static uint64_t element(KyrStableClient* stable, const char* label) {
  uint8_t arg[64];
  uint8_t* buffer = NULL;
  size_t length, n = strlen(label);
  uint64_t id = 0;
  put_u64(arg, n);
  memcpy(arg + 8, label, n);
  put_u32(arg + 8 + n, 1);
  length = zelo_create_element(stable, arg, 12 + n, &buffer);
  if (length >= 12 && get_u32(buffer) == 0) id = get_u64(buffer + 4);
  zelo_free_byte_buffer(buffer, length);
  return id;
}

/* A link placing element `ref` under `parent`; its id, or 0. */
static uint64_t place(KyrStableClient* stable, uint64_t parent, uint64_t ref) {
  uint8_t p[8], r[8], type[4], owner[4], rank[8];
  uint8_t* buffer = NULL;
  size_t length;
  uint64_t id = 0;
  put_u64(p, parent);
  put_u64(r, ref);
  put_u32(type, 0);
  put_u32(owner, 1);
  put_u64(rank, 0);
  length = zelo_create_link_adjacency(stable, p, 8, r, 8, type, 4, owner, 4, rank, 8, &buffer);
  if (length >= 12 && get_u32(buffer) == 0) id = get_u64(buffer + 4);
  zelo_free_byte_buffer(buffer, length);
  return id;
}

int main(int argc, char** argv) {
  uint8_t* buffer = NULL;
  size_t length;
  KyrStableClient* stable;
  KyrClient* client;
  uint64_t model, child, root, below;
  uint8_t id[8], label[16];

  if (argc != 5) {
    fprintf(stderr, "usage: kyr3_api_c_diva <port> <ca file> <user> <password>\n");
    return 2;
  }
  stable = stable_connect_from_args(argv);
  client = connect_from_args(argv);
  if (stable == NULL || client == NULL) return 1;

  model = element(stable, "model");
  child = element(stable, "unit");
  root = place(stable, 0, model);
  below = place(stable, root, child);
  CHECK(model && child && root && below);

  put_u64(id, root);
  length = zelo_list_element_children2(client, id, 8, &buffer);
  /* tag, count 1, then the element: id, label "unit", owner */
  CHECK(length > 20 && get_u32(buffer) == 0 && get_u64(buffer + 4) == 1 && get_u64(buffer + 12) == child);
  zelo_free_byte_buffer(buffer, length);

  put_u64(id, child);
  put_u64(label, 5);
  memcpy(label + 8, "layer", 5);
  length = zelo_rename_element2(client, id, 8, label, 13, &buffer);
  CHECK(length == 4 && get_u32(buffer) == 0);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_list_all_elements2(client, &buffer);
  CHECK(length > 12 && get_u32(buffer) == 0 && get_u64(buffer + 4) == 2);
  zelo_free_byte_buffer(buffer, length);

  put_u64(id, root);
  length = zelo_get_geometry_ids_from_diva2(client, id, 8, &buffer);
  CHECK(length == 12 && get_u32(buffer) == 0 && get_u64(buffer + 4) == 0);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_remove_auto_sorting(client, id, 8, &buffer);
  CHECK(length > 4 && get_u32(buffer) == 1);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_remove_auto_sorting(NULL, id, 8, &buffer);
  CHECK(length == 38 && get_u32(buffer) == 1 && get_u64(buffer + 4) == 20 && memcmp(buffer + 12, "This pointer is null", 20) == 0);
  zelo_free_byte_buffer(buffer, length);

  kyrr_free_kyr_client(client);
  kyrr_free_kyr_stable_client(stable);
  return failures == 0 ? 0 : 1;
}
