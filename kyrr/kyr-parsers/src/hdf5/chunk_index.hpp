#pragma once
// A bounded, cycle-safe walk of a chunked dataset's chunk index, read from the file's bytes
// rather than through HDF5: HDF5 1.10 finds the i-th allocated chunk by walking its index from
// the start (quadratic over all chunks), and follows an index's addresses without checking that
// they lead down or are reached once (a version 1 B-tree node naming itself recurses until the
// stack overflows; two entries naming one chunk read wrong values). Walked: version 1 B-trees
// (layout version 3) and every index of layout version 4 (single chunk, implicit, fixed array,
// extensible array, version 2 B-tree).
// Plain C++ over the HDF5 C API: the HDF5 probe program builds it as well.

#include <hdf5.h>

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace kyr_parsers::geoh5 {

/// One allocated chunk as its index records it (addresses relative to the file's base, as HDF5
/// gives them).
struct IndexedChunk {
  std::uint32_t size = 0;
  std::uint32_t filter_mask = 0;
  std::uint64_t address = 0;
};

struct ChunkIndexWalk {
  /// False when the dataset's layout is older than version 3 or its file is read through another
  /// file driver: ask HDF5 then.
  bool walked = false;
  /// What is wrong with the index (empty when it is sound): a node outside the file, a node that
  /// is no node of its index, a child that does not lead down, a node reached twice, more chunks
  /// or nodes than the dataset's extent holds, two chunks in the same bytes.
  std::string fault;
  std::size_t rank = 0;              ///< the dataset's rank; each chunk has that many offsets
  std::vector<IndexedChunk> chunks;  ///< in the index's order (increasing offsets)
  std::vector<std::uint64_t> offsets; ///< rank offsets per chunk, one after the other
};

/// The attributes that an open object keeps in its header (compact storage), by name, each with
/// whether reading its values reaches beyond the attribute (variable-length values, references,
/// compound, array and enumeration types, shared types): the others HDF5 has decoded whole when
/// it lists them. Nothing when the header does not hold all `count` of them (dense storage) or
/// cannot be read here: open each then. HDF5 1.10 finds a compact attribute by name from the
/// first, so opening each of many is quadratic in them.
std::optional<std::unordered_map<std::string, bool>> compact_attributes(hid_t object, std::size_t count);

/// Walks the chunk index of an open dataset (H5Dopen). Takes no lock: the caller holds the
/// library's. Reads at most the index's nodes, each once.
ChunkIndexWalk walk_chunk_index(hid_t dataset);

} // namespace kyr_parsers::geoh5
