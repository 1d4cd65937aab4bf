/* The smallest caller of the installed library: prints the version it reports. */
#include <kyr3_api.h>
#include <stdio.h>

int main(void) {
  uint8_t* buffer = NULL;
  size_t length = zelo_get_api_version2(&buffer);
  if (length < 12 || buffer[0] != 0) return 1;
  printf("%.*s\n", (int)(length - 12), (const char*)buffer + 12);
  zelo_free_byte_buffer(buffer, length);
  return 0;
}
