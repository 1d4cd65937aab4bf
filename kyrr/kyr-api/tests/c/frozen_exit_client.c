/* A C caller that outlives its server's answers: connects, says "connected" on its standard
 * output, waits for a line on its standard input (the server stops answering meanwhile), makes a
 * call that fails against the silent server, releases the client and returns from main while
 * gRPC may still be trying to connect again.
 *   kyr3_api_c_frozen_exit <port> <ca file> <user> <password>
 * Exits 0 when the call failed as it must; a crash at exit shows as a signal. The connect is
 * tried a few times: under the short dead-peer bound the caller sets, a handshake on a machine
 * loaded by other tests can miss the bound, and what is tested here is the exit, not the connect. */
#include "kyr3_api.h"
#include "c_client_support.h"

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv) {
  uint8_t* buffer = NULL;
  size_t length = 0;
  KyrClient* client = NULL;
  int c;
  int attempt;

  if (argc != 5) {
    fprintf(stderr, "usage: kyr3_api_c_frozen_exit <port> <ca file> <user> <password>\n");
    return 2;
  }
  for (attempt = 0; attempt < 10 && client == NULL; ++attempt) client = connect_from_args(argv);
  if (client == NULL) return 1;
  printf("connected\n");
  fflush(stdout);
  while ((c = getchar()) != EOF && c != '\n') {
  }
  length = zelo_reset_full_model2(client, &buffer);
  /* The envelope's tag: 0 is a success, which a silent server cannot give. */
  c = length >= 4 && buffer != NULL && (buffer[0] | buffer[1] | buffer[2] | buffer[3]) == 0;
  zelo_free_byte_buffer(buffer, length);
  kyrr_free_kyr_client(client);
  return c ? 3 : 0;
}
