/* A C caller of the section exports on two stored features that the test put into the stand-in:
 * a TIN z = x over the square 0..10 (id 11) and a voxet (id 13). It drills one hole through the
 * TIN, one that misses it, several through the voxet, cuts the TIN along y = 5 and checks the
 * lengths and coordinates of what comes back; an unknown feature gives the error tag, a null
 * client the fixed error buffer.
 *   kyr3_api_c_sections <port> <ca file> <user> <password>
 * Exits 0 when every step behaved. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* A stored SRS by id (variant 0, the id, no axis mapping): 9 bytes. */
static size_t srs_4326(uint8_t* p) {
  put_u32(p, 0);
  p[4] = 0xE6; /* 4326 little-endian */
  p[5] = 0x10;
  p[6] = 0;
  p[7] = 0;
  p[8] = 0;
  return 9;
}

/* A ray: origin then direction, six f64. */
static void ray(uint8_t* p, double ox, double oy, double oz, double dx, double dy, double dz) {
  put_f64(p, ox);
  put_f64(p + 8, oy);
  put_f64(p + 16, oz);
  put_f64(p + 24, dx);
  put_f64(p + 32, dy);
  put_f64(p + 40, dz);
}

int main(int argc, char** argv) {
  uint8_t* buffer = NULL;
  size_t length, srs_len, at;
  KyrClient* client;
  uint8_t id[8], srs[16], r[48], none[1] = {0}, ids[24], line[40], params[3] = {0, 0, 0}, holes[1 + 8 + 2 * 57];
  uint64_t multis, lines, points, m, l, k;
  double total = 0;
  int y_on_line = 1, z_equals_x = 1;

  if (argc != 5) {
    fprintf(stderr, "usage: kyr3_api_c_sections <port> <ca file> <user> <password>\n");
    return 2;
  }
  client = connect_from_args(argv);
  if (client == NULL) return 1;
  srs_len = srs_4326(srs);

  /* Straight down at (2, 3): one point, (2, 3, 2). */
  put_u64(id, 11);
  ray(r, 2, 3, 50, 0, 0, -1);
  length = zelo_borehole_from_feature(client, id, 8, srs, srs_len, r, 48, none, 1, &buffer);
  CHECK(length == 4 + 4 + 8 + 24);
  if (length == 40) {
    CHECK(get_u32(buffer) == 0 && get_u32(buffer + 4) == 1 && get_u64(buffer + 8) == 1);
    CHECK(fabs(get_f64(buffer + 16) - 2) < 1e-9 && fabs(get_f64(buffer + 24) - 3) < 1e-9 &&
          fabs(get_f64(buffer + 32) - 2) < 1e-9);
  }
  zelo_free_byte_buffer(buffer, length);

  /* Pointing up from above the surface: no intersection, the tag and variant 0 alone. */
  ray(r, 2, 3, 50, 0, 0, 1);
  length = zelo_borehole_from_feature(client, id, 8, srs, srs_len, r, 48, none, 1, &buffer);
  CHECK(length == 8 && get_u32(buffer) == 0 && get_u32(buffer + 4) == 0);
  zelo_free_byte_buffer(buffer, length);

  /* Two holes through the voxet (0..10 in x and y, -10..0 in z): one segment each, the first
   * entering through the top and stopped after 4 units by its maximal length, the second
   * crossing the whole box along x. */
  put_u64(id, 13);
  put_u64(holes, 2);
  at = 8;
  holes[at] = 1;
  put_f64(holes + at + 1, 4);
  ray(holes + at + 9, 5, 5, 2, 0, 0, -1);
  at += 57;
  holes[at] = 0;
  ray(holes + at + 1, -5, 5, -5, 1, 0, 0);
  at += 49;
  length = zelo_boreholes_from_feature(client, id, 8, srs, srs_len, holes, at, &buffer);
  CHECK(length == 4 + 8 + 2 * (4 + 8 + 48) && get_u32(buffer) == 0 && get_u64(buffer + 4) == 2);
  if (length == 4 + 8 + 2 * (4 + 8 + 48)) {
    CHECK(get_u32(buffer + 12) == 2 && get_u64(buffer + 16) == 1);
    CHECK(fabs(get_f64(buffer + 40) - 0) < 1e-9 && fabs(get_f64(buffer + 64) + 2) < 1e-9);
    CHECK(get_u32(buffer + 72) == 2 && get_u64(buffer + 76) == 1);
    CHECK(fabs(get_f64(buffer + 84) - 0) < 1e-9 && fabs(get_f64(buffer + 108) - 10) < 1e-9);
  }
  zelo_free_byte_buffer(buffer, length);

  /* The cross section of the TIN along y = 5 from x = -1 to x = 11: pieces on z = x, whose
   * lengths add up to the diagonal of 10 by 10. */
  put_u64(ids, 1);
  put_u64(ids + 8, 11);
  put_u64(line, 2);
  put_f64(line + 8, -1);
  put_f64(line + 16, 5);
  put_f64(line + 24, 11);
  put_f64(line + 32, 5);
  length = zelo_cross_section_from_features(client, ids, 16, srs, srs_len, line, 40, params, 3, &buffer);
  CHECK(length > 24 && get_u32(buffer) == 0 && get_u64(buffer + 4) == 1 && get_u64(buffer + 12) == 11 &&
        get_u32(buffer + 20) == 2);
  if (length > 24 && get_u32(buffer + 20) == 2) {
    at = 24;
    multis = get_u64(buffer + at);
    at += 8;
    for (m = 0; m < multis && at + 8 <= length; ++m) {
      lines = get_u64(buffer + at);
      at += 8;
      for (l = 0; l < lines && at + 8 <= length; ++l) {
        points = get_u64(buffer + at);
        at += 8;
        for (k = 0; k < points && at + 24 <= length; ++k, at += 24) {
          const double x = get_f64(buffer + at), yy = get_f64(buffer + at + 8), z = get_f64(buffer + at + 16);
          if (fabs(yy - 5) > 1e-9) y_on_line = 0;
          if (fabs(z - x) > 1e-9) z_equals_x = 0;
          if (k > 0) {
            const double dx = x - get_f64(buffer + at - 24), dz = z - get_f64(buffer + at - 8);
            total += sqrt(dx * dx + dz * dz);
          }
        }
      }
    }
    CHECK(at == length);
    CHECK(y_on_line && z_equals_x);
    CHECK(fabs(total - 10 * sqrt(2.0)) < 1e-9);
  }
  zelo_free_byte_buffer(buffer, length);

  /* An unknown feature: the error tag. */
  put_u64(id, 99);
  ray(r, 2, 3, 50, 0, 0, -1);
  length = zelo_borehole_from_feature(client, id, 8, srs, srs_len, r, 48, none, 1, &buffer);
  CHECK(length > 4 && get_u32(buffer) == 1);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_borehole_from_feature(NULL, id, 8, srs, srs_len, r, 48, none, 1, &buffer);
  CHECK(length == 38 && get_u32(buffer) == 1 && get_u64(buffer + 4) == 20 && memcmp(buffer + 12, "This pointer is null", 20) == 0);
  zelo_free_byte_buffer(buffer, length);

  kyrr_free_kyr_client(client);
  return failures == 0 ? 0 : 1;
}
