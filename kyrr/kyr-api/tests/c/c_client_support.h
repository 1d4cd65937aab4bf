/* What the C callers of the shared library share: a failure counter with its CHECK macro, the
 * connection from the command line, and the little-endian byte helpers for building arguments
 * and reading replies. Every helper is static inline, so a caller that needs only some of them
 * compiles without warnings. */
#ifndef KYR_C_CLIENT_SUPPORT_H
#define KYR_C_CLIENT_SUPPORT_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "kyr3_api.h"

static int failures __attribute__((unused)) = 0;

#define CHECK(cond)                                                                                \
  do {                                                                                             \
    if (!(cond)) {                                                                                 \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);                     \
      ++failures;                                                                                  \
    }                                                                                              \
  } while (0)

static inline void put_u64(uint8_t* p, uint64_t v) {
  int i;
  for (i = 0; i < 8; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static inline void put_u32(uint8_t* p, uint32_t v) {
  int i;
  for (i = 0; i < 4; ++i) p[i] = (uint8_t)(v >> (8 * i));
}
static inline void put_f64(uint8_t* p, double d) {
  uint64_t v;
  memcpy(&v, &d, 8);
  put_u64(p, v);
}
static inline uint64_t get_u64(const uint8_t* p) {
  uint64_t v = 0;
  int i;
  for (i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}
static inline uint32_t get_u32(const uint8_t* p) {
  return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
static inline double get_f64(const uint8_t* p) {
  uint64_t v = get_u64(p);
  double d;
  memcpy(&d, &v, 8);
  return d;
}

/* A growing little-endian record: the argument a caller builds field by field. */
typedef struct {
  uint8_t bytes[4096];
  size_t size;
} Record;

static inline void put(Record* r, uint64_t v, int width) {
  int i;
  for (i = 0; i < width; ++i) r->bytes[r->size++] = (uint8_t)(v >> (8 * i));
}
/* A text: its u64 length and its bytes. */
static inline void put_text(Record* r, const char* text) {
  put(r, strlen(text), 8);
  memcpy(r->bytes + r->size, text, strlen(text));
  r->size += strlen(text);
}
static inline void put_zeros(Record* r, size_t n) {
  memset(r->bytes + r->size, 0, n);
  r->size += n;
}

/* The callers are started as <program> <port> <ca file> <user> <password> ...: a handle of the
 * server on 127.0.0.1 at that port, or NULL once the reason is printed and its text released. */
static inline void report_connect_failure(char* error) {
  fprintf(stderr, "connect failed: %s\n", error ? error : "(no text)");
  kyrr_free_kyr_string(error);
}
static inline KyrClient* connect_from_args(char** argv) {
  char* error = NULL;
  KyrClient* client = kyrr_connect("127.0.0.1", (uint16_t)atoi(argv[1]), argv[3], argv[4], argv[2], &error);
  if (client == NULL) report_connect_failure(error);
  return client;
}
static inline KyrStableClient* stable_connect_from_args(char** argv) {
  char* error = NULL;
  KyrStableClient* client =
      kyrr_stable_connect("127.0.0.1", (uint16_t)atoi(argv[1]), argv[3], argv[4], argv[2], &error);
  if (client == NULL) report_connect_failure(error);
  return client;
}

#endif
