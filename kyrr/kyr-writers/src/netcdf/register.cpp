// The netCDF, Isatis, USD and CSV writers in the writer registry.

#include "kyr_writers/csv/csv_writer.hpp"
#include "kyr_writers/isatis/isatis_writer.hpp"
#include "kyr_writers/netcdf/netcdf_writer.hpp"
#include "kyr_writers/registry.hpp"
#include "kyr_writers/usd/usd_writer.hpp"

namespace kyr_writers::netcdf {

void register_format(WriterRegistry& registry) {
  // The SRS of the context places the grid by its longitudes and latitudes, and names the unit
  // of its axes.
  registry.add(WriterFormat{FileFormat::NETCDF, "NETCDF", {"nc"}, writer_options_tag<writer_options::Netcdf>(),
                            [](const WriterOptionsAbi&, const WriterContext& context)
                                -> Result<std::unique_ptr<GeometryWriter>> {
                              return std::make_unique<NetcdfGeometryWriter>(context.srs);
                            }});
}

} // namespace kyr_writers::netcdf

namespace kyr_writers::isatis {
void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{FileFormat::ISATIS, "ISATIS", {"hd"}, writer_options_tag<writer_options::Isatis>(),
                            [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
                              return std::make_unique<IsatisGeometryWriter>();
                            }});
}
} // namespace kyr_writers::isatis

namespace kyr_writers::usd {
void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{FileFormat::USD, "USD", {"usda"}, writer_options_tag<writer_options::Usd>(),
                            [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
                              return std::make_unique<UsdGeometryWriter>();
                            }});
}
} // namespace kyr_writers::usd

namespace kyr_writers::csv {
void register_format(WriterRegistry& registry) {
  registry.add(WriterFormat{FileFormat::CSV, "CSV", {"csv"}, writer_options_tag<writer_options::Csv>(),
                            [](const WriterOptionsAbi&) -> Result<std::unique_ptr<GeometryWriter>> {
                              return std::make_unique<CsvGeometryWriter>();
                            }});
}
} // namespace kyr_writers::csv
