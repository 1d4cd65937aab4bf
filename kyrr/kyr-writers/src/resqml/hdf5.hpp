#pragma once
// The HDF5 side of a RESQML package: a file held in memory (HDF5's core driver without backing
// store) whose image goes into the package's "h5" file, groups, fixed-shape contiguous datasets,
// and writes of whole datasets or of runs of elements in storage order.

#include <hdf5.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kyr_writers/errors.hpp"

namespace kyr_writers::resqml {

/// An open HDF5 object, closed when dropped.
class H5Handle {
public:
  H5Handle() = default;
  H5Handle(hid_t id, herr_t (*close)(hid_t)) : id_(id), close_(close) {}
  H5Handle(H5Handle&& o) noexcept : id_(o.id_), close_(o.close_) { o.id_ = H5I_INVALID_HID; }
  H5Handle& operator=(H5Handle&& o) noexcept {
    if (this != &o) {
      reset();
      id_ = o.id_;
      close_ = o.close_;
      o.id_ = H5I_INVALID_HID;
    }
    return *this;
  }
  H5Handle(const H5Handle&) = delete;
  H5Handle& operator=(const H5Handle&) = delete;
  ~H5Handle() { reset(); }
  hid_t get() const { return id_; }
  explicit operator bool() const { return id_ >= 0; }
  void reset();

private:
  hid_t id_ = H5I_INVALID_HID;
  herr_t (*close_)(hid_t) = nullptr;
};

/// The error of a failed HDF5 call: "HDF5 error: {what}: {the library's innermost message}".
std::unexpected<ErrorReport> hdf5_fail(std::string_view what,
                                       std::source_location where = std::source_location::current());

/// The package's HDF5 file, in memory, with its group "RESQML".
class Hdf5Package {
public:
  /// Creates the file (named `file_name` inside HDF5 only) and its group "RESQML".
  static Result<Hdf5Package> create(const std::string& file_name);
  /// The name by which the XML parts refer to the file.
  const std::string& file_name() const { return file_name_; }
  hid_t resqml_group() const { return resqml_.get(); }
  /// The file's bytes (the file stays open), read in place from the file's memory: valid until
  /// the next change of the file.
  Result<std::span<const std::uint8_t>> image();

  /// The memory block of the file, allocated through HDF5's file image callbacks so that the
  /// image can be written out without a copy: `size` bytes in use of a mapping of `capacity`.
  struct Memory {
    void* block = nullptr;
    std::size_t size = 0;
    std::size_t capacity = 0;
  };

private:
  std::string file_name_;
  std::unique_ptr<Memory> memory_; // outlives the file, which frees the block when it closes
  H5Handle file_;
  H5Handle resqml_;
};

Result<H5Handle> create_group(hid_t parent, const std::string& name);

/// A dataset of fixed shape (dims slowest first), contiguous, without filters.
struct Dataset {
  H5Handle handle;
  std::vector<hsize_t> dims;
  hid_t memory_type = H5I_INVALID_HID;
  std::uint64_t elements() const;
};

/// Element types of the datasets: native 64-bit float, 32-bit float, signed 64-bit integer,
/// unsigned 8-bit integer.
Result<Dataset> create_dataset(hid_t group, const std::string& name, hid_t type, std::vector<hsize_t> dims);

/// Writes the whole dataset from `data` (elements() values of the dataset's type).
Status write_all(const Dataset& dataset, const void* data);

/// Writes `count` elements starting at element `first` in storage order (last axis fastest).
Status write_run(const Dataset& dataset, std::uint64_t first, std::uint64_t count, const void* data);

/// Reads `count` elements starting at element `first` in storage order into `data`.
Status read_run(const Dataset& dataset, std::uint64_t first, std::uint64_t count, void* data);

} // namespace kyr_writers::resqml
