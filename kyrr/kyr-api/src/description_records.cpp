/*
 * Writes a table description by delegating to the generic codec encoder.
 */
#include "kyr3_api/description_records.hpp"

namespace kyr3_api {

void encode_table_description(kyr_helper::codec::Writer& w, const TableDescriptionAbi& t) {
  kyr_helper::codec::encode(w, t);
}

} // namespace kyr3_api
