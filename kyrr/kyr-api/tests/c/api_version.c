/* A C caller of kyr3_api: asks for the library version, checks the result envelope byte for
 * byte, releases the buffer, and checks the null out-pointer and release edge cases. */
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

int main(void) {
  static const uint8_t expected[18] = {0, 0, 0, 0, 6, 0, 0, 0, 0, 0, 0, 0,
                                       '3', '.', '1', '6', '.', '2'};
  uint8_t* buffer = NULL;
  size_t length = zelo_get_api_version2(&buffer);
  CHECK(length == sizeof expected);
  CHECK(buffer != NULL);
  if (buffer != NULL && length == sizeof expected) CHECK(memcmp(buffer, expected, length) == 0);
  zelo_free_byte_buffer(buffer, length);

  /* A null out-pointer: nothing to deliver, nothing written. */
  CHECK(zelo_get_api_version2(NULL) == 0);

  /* Releasing nothing is harmless. */
  zelo_free_byte_buffer(NULL, 18);
  zelo_free_byte_buffer((uint8_t*)expected, 0);
  kyrr_free_kyr_string(NULL);

  CHECK(INVALID_ID == -1);

  if (failures) fprintf(stderr, "%d check(s) failed\n", failures);
  return failures ? 1 : 0;
}
