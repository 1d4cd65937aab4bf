/* A C caller of the exports that need no server: an SRS definition converted and its area of
 * use, a first-line request refused for its database source, and the header exports' refusal of
 * SEG-Y, each through the shared library's envelopes. */
#include "kyr3_api.h"

#include <stdio.h>
#include <string.h>

static int failures = 0;

#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                     \
      ++failures;                                                                                  \
    }                                                                                              \
  } while (0)

/* A string argument: u64 length, then the bytes. */
static size_t text_arg(uint8_t* out, const char* text) {
  const uint64_t n = strlen(text);
  for (int i = 0; i < 8; ++i) out[i] = (uint8_t)(n >> (8 * i));
  memcpy(out + 8, text, n);
  return 8 + (size_t)n;
}

static uint32_t u32_at(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}

/* The text of an envelope holding a string after its tag, NUL-terminated into `out`. */
static int envelope_text(const uint8_t* buffer, size_t length, char* out, size_t room) {
  if (length < 12) return 0;
  uint64_t n = 0;
  for (int i = 0; i < 8; ++i) n |= (uint64_t)buffer[4 + i] << (8 * i);
  if (n + 12 != length || n + 1 > room) return 0;
  memcpy(out, buffer + 12, (size_t)n);
  out[n] = '\0';
  return 1;
}

int main(void) {
  uint8_t definition[64];
  const size_t definition_len = text_arg(definition, "EPSG:4326");
  const uint8_t epsg[4] = {3, 0, 0, 0}, proj4[4] = {2, 0, 0, 0};
  char text[4096];

  uint8_t* buffer = NULL;
  size_t length = zelo_convert_projection2(definition, definition_len, epsg, 4, proj4, 4, &buffer);
  CHECK(buffer != NULL && length >= 4 && u32_at(buffer) == 0);
  CHECK(envelope_text(buffer, length, text, sizeof text) && strcmp(text, "+proj=longlat +datum=WGS84 +no_defs") == 0);
  zelo_free_byte_buffer(buffer, length);

  length = zelo_get_projection_bounds2(definition, definition_len, epsg, 4, &buffer);
  CHECK(envelope_text(buffer, length, text, sizeof text) && strncmp(text, "{\"west_lon_degree\":-180.0,", 26) == 0);
  zelo_free_byte_buffer(buffer, length);

  /* A polygon whose source is database id 7, no limits, no rings, no IFC settings. */
  const uint8_t by_id[] = {0, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  length = zelo_parse_feature2(by_id, sizeof by_id, &buffer);
  CHECK(buffer != NULL && length >= 4 && u32_at(buffer) == 1);
  zelo_free_byte_buffer(buffer, length);

  /* SEG-Y (position 9) is refused by the header export before any file is looked at. */
  const uint8_t segy[4] = {9, 0, 0, 0}, unknown_type[4] = {11, 0, 0, 0};
  uint8_t dir[32], name[32];
  const size_t dir_len = text_arg(dir, "/nowhere"), name_len = text_arg(name, "x.sgy");
  length = zelo_parse_feature_header2(segy, 4, unknown_type, 4, dir, dir_len, name, name_len, &buffer);
  CHECK(buffer != NULL && length >= 4 && u32_at(buffer) == 1);
  static const char expected[] = "Internal Error: Segy headers are parsed elsewhere.";
  CHECK(length > 12 + sizeof expected - 1 && memcmp(buffer + 12, expected, sizeof expected - 1) == 0);
  zelo_free_byte_buffer(buffer, length);

  /* A null out-pointer delivers nothing. */
  CHECK(zelo_parse_feature2(by_id, sizeof by_id, NULL) == 0);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
