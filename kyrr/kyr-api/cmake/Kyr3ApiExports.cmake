# Generates the C header, the linker version script and the plain name list of kyr3_api from the
# declarative export list (see exports.list). Runs at configure time; the list is a configure
# dependency, so editing it regenerates all three.
function(kyr3_api_generate_exports)
  cmake_parse_arguments(G "" "LIST;HEADER;VERSION_SCRIPT;NAMES" "" ${ARGN})
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${G_LIST})
  file(STRINGS ${G_LIST} lines)

  set(decls "")
  set(globals "")
  set(names "")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    if(line STREQUAL "" OR line MATCHES "^#")
      continue()
    endif()
    string(REPLACE "|" ";" fields "${line}")
    list(LENGTH fields n)
    if(NOT n EQUAL 5)
      message(FATAL_ERROR "exports.list: expected 5 fields (and no semicolon) in: ${line}")
    endif()
    list(GET fields 0 kind)
    list(GET fields 1 type)
    list(GET fields 2 name)
    list(GET fields 3 params)
    list(GET fields 4 doc)
    foreach(v kind type name params doc)
      string(STRIP "${${v}}" ${v})
    endforeach()
    if(NOT name MATCHES "^(kyrr_|zelo_)" AND NOT name STREQUAL "INVALID_ID")
      message(FATAL_ERROR "exports.list: ${name} is not a kyrr_, zelo_ or INVALID_ID symbol")
    endif()
    if(kind STREQUAL "function")
      if(params STREQUAL "")
        set(params "void")
      endif()
      string(APPEND decls "/* ${doc} */\nKYR3_API_EXPORT ${type} ${name}(${params});\n\n")
    elseif(kind STREQUAL "data")
      string(APPEND decls "/* ${doc} */\nKYR3_API_EXPORT extern ${type} ${name};\n\n")
    else()
      message(FATAL_ERROR "exports.list: unknown kind '${kind}' in: ${line}")
    endif()
    string(APPEND globals "    ${name};\n")
    string(APPEND names "${name}\n")
  endforeach()

  file(CONFIGURE OUTPUT ${G_HEADER} @ONLY CONTENT [=[
/* kyr3_api: the exported C interface of the KYR core library.
 * Generated from kyrr/kyr-api/exports.list; do not edit. */
#ifndef KYR3_API_H
#define KYR3_API_H

#include <stddef.h>
#include <stdint.h>

#if defined(KYR3_API_BUILDING)
#define KYR3_API_EXPORT __attribute__((visibility("default")))
#else
#define KYR3_API_EXPORT
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct KyrClient KyrClient;
typedef struct KyrStableClient KyrStableClient;
typedef struct KyrCallGroup KyrCallGroup;

/* Out-parameters. `uint8_t** out` of every export that hands out a result buffer must not be
 * null: with a null `out` the export does nothing (the operation is not run) and returns 0.
 * `char** error` of kyrr_connect and kyrr_stable_connect must not be null either: with a null
 * error pointer they connect nothing, return null and hand out no text. Of the other pointer
 * parameters, only those whose description says so may be null (tls_certificate: the system's
 * root certificates; the handle and text given to a release function: ignored). */

/* Result envelopes. A `uint8_t** out` receives a u32 tag, 0 followed by the value or 1 followed
 * by the error record. When the readers of the files a call reads warned (what they left out or
 * read otherwise than the file has it), the list of those warnings follows the value or the
 * error: a u64 count, then per warning its target and its message as texts (u64 byte count and
 * UTF-8 bytes). A call whose readers did not warn ends after its value, as before. At most 200
 * warnings are listed; one further entry then gives the number left out. */

@decls@#ifdef __cplusplus
}
#endif

#endif /* KYR3_API_H */
]=])
  file(CONFIGURE OUTPUT ${G_VERSION_SCRIPT} @ONLY CONTENT [=[
{
  global:
@globals@  local: *;
};
]=])
  file(CONFIGURE OUTPUT ${G_NAMES} @ONLY CONTENT "@names@")
endfunction()
