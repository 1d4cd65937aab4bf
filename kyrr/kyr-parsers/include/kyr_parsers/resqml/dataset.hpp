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

/// Where the elements of a value array are: a dataset of the HDF5 file or one constant; boolean
/// arrays have two more forms (below).
template <typename T>
struct DatasetSources {
  using type = std::variant<Hdf5Dataset, ConstantArray<T>>;
};

/// A value array held by a record.
template <typename T>
struct Dataset {
  std::optional<T> null_value;
  std::string tpe;
  typename DatasetSources<T>::type source;
  friend bool operator==(const Dataset&, const Dataset&) = default;
};

/// A boolean array given by the indices of some of its `count` elements
/// (BooleanArrayFromIndexArray): those are `index_is_true`, every other element its opposite.
struct BooleanFromIndices {
  std::uint64_t count = 0;
  Dataset<std::int64_t> indices;
  bool index_is_true = true;
  friend bool operator==(const BooleanFromIndices&, const BooleanFromIndices&) = default;
};

/// A boolean array over the values of a discrete property of the package
/// (BooleanArrayFromDiscretePropertyArray): an element is true where the value equals `value`.
struct BooleanFromDiscreteProperty {
  DataObjectReference property;
  std::int64_t value = 0;
  friend bool operator==(const BooleanFromDiscreteProperty&, const BooleanFromDiscreteProperty&) = default;
};

template <>
struct DatasetSources<bool> {
  using type = std::variant<Hdf5Dataset, ConstantArray<bool>, BooleanFromIndices, BooleanFromDiscreteProperty>;
};

/// The element of a boolean array field as read: the children of every boolean array form of
/// RESQML 2.0.1 (constant, HDF5, from an index array, from a discrete property). `Value` is the
/// constant's boolean or the integer that a discrete property's values are compared with, kept
/// as written until the form is known.
template <>
struct DatasetHelper<bool> {
  std::optional<std::string> path_in_hdf_file;
  std::optional<DataObjectReference> hdf_proxy;
  std::optional<std::string> value;
  std::optional<std::uint64_t> count;
  std::optional<Hdf5Dataset> values;
  std::optional<bool> null_value;
  std::optional<Dataset<std::int64_t>> indices;
  std::optional<bool> index_is_true;
  std::optional<DataObjectReference> property;
  std::string type; ///< the type attribute as written, prefix included
  friend bool operator==(const DatasetHelper&, const DatasetHelper&) = default;
};

/// The first rule that fits: nested `Values`; `PathInHdfFile` with `HdfProxy` ("Unknown dataset
/// structure" without it); `Value` with `Count`; else "Unknown dataset structure". Boolean arrays
/// also take `Indices` with `Count` and `IndexIsTrue` (before the constant; without `IndexIsTrue`,
/// a `Value` is the value of the elements not listed, as resqpy wrote it), and `Property` with an
/// integer `Value`.
template <typename T>
std::expected<Dataset<T>, std::string> dataset_from_helper(DatasetHelper<T> helper);
template <>
std::expected<Dataset<bool>, std::string> dataset_from_helper<bool>(DatasetHelper<bool> helper);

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
