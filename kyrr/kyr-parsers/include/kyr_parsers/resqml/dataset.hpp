#pragma once
// Value arrays: where the numbers of a RESQML array lie (a dataset of the package's HDF5 file, or
// one constant repeated), never the numbers themselves. Every array element is read into a
// `DatasetHelper` (the union of the children of all array forms) and turned into a `Dataset` by
// `dataset_from_helper`; node-index lattices are read as `IntegerLatticeArrayIntermediate`.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "kyr_parsers/resqml/common.hpp"

namespace kyr_parsers::resqml {

/// One dataset of the HDF5 companion file.
struct Hdf5Dataset {
  std::string path_in_hdf_file;
  DataObjectReference hdf_proxy;
  friend bool operator==(const Hdf5Dataset&, const Hdf5Dataset&) = default;
};

template <typename T>
struct ConstantArray {
  T value{};
  std::uint64_t count = 0;
  friend bool operator==(const ConstantArray&, const ConstantArray&) = default;
};

/// The element of a value-array field as read, in the flavour T (std::int64_t, double, bool).
template <typename T>
struct DatasetHelper {
  std::optional<std::string> path_in_hdf_file;
  std::optional<DataObjectReference> hdf_proxy;
  std::optional<T> value;
  std::optional<std::uint64_t> count;
  std::optional<Hdf5Dataset> values;
  std::optional<T> null_value;
  std::string type; ///< the type attribute as written, prefix included
  friend bool operator==(const DatasetHelper&, const DatasetHelper&) = default;
};

/// A value array held by a record: stored in HDF5 or constant.
template <typename T>
struct Dataset {
  std::optional<T> null_value;
  std::string tpe;
  std::variant<Hdf5Dataset, ConstantArray<T>> source;
  friend bool operator==(const Dataset&, const Dataset&) = default;
};

/// The first rule that fits: nested `Values`; `PathInHdfFile` with `HdfProxy` ("Unknown dataset
/// structure" without it); `Value` with `Count`; else "Unknown dataset structure".
template <typename T>
std::expected<Dataset<T>, std::string> dataset_from_helper(DatasetHelper<T> helper);

/// One step of a node-index lattice.
struct IntegerOffset {
  std::uint64_t value = 0;
  std::uint64_t count = 0;
  friend bool operator==(const IntegerOffset&, const IntegerOffset&) = default;
};
/// An item of a lattice, chosen by element name: `Offset` or `StartValue` (in this order).
struct StartValue {
  std::uint64_t value = 0;
  friend bool operator==(const StartValue&, const StartValue&) = default;
};
using IntegerConstantArrayEnum = std::variant<IntegerOffset, StartValue>;

/// A node-index lattice: every child element, in document order.
struct IntegerLatticeArrayIntermediate {
  std::vector<IntegerConstantArrayEnum> items;
  friend bool operator==(const IntegerLatticeArrayIntermediate&,
                         const IntegerLatticeArrayIntermediate&) = default;
};

} // namespace kyr_parsers::resqml
