# Third-party packages, all from Debian 12 (scripts/install-deps installs them).
# Found once here; modules link the imported targets they need.
find_package(Threads REQUIRED)
find_package(fmt REQUIRED)
find_package(spdlog REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ICU REQUIRED COMPONENTS uc i18n)
find_package(nlohmann_json REQUIRED)
find_package(TBB REQUIRED)
find_package(ZLIB REQUIRED)
find_package(PNG REQUIRED)
find_package(LibXml2 REQUIRED)
find_package(EXPAT REQUIRED)                 # EXPAT::EXPAT (the VTK XML reader)
find_package(OpenSSL REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(GDAL CONFIG REQUIRED)          # GDAL::GDAL
find_package(PROJ CONFIG REQUIRED)          # PROJ::proj
find_package(Protobuf REQUIRED)             # protobuf::libprotobuf, protobuf_generate()
find_package(gRPC CONFIG REQUIRED)          # gRPC::grpc++
set(HDF5_PREFER_PARALLEL OFF)
find_package(HDF5 REQUIRED COMPONENTS C)    # HDF5::HDF5
pkg_check_modules(NETCDF REQUIRED IMPORTED_TARGET netcdf)   # PkgConfig::NETCDF
pkg_check_modules(LIBZIP REQUIRED IMPORTED_TARGET libzip)   # PkgConfig::LIBZIP
pkg_check_modules(BLOSC REQUIRED IMPORTED_TARGET blosc)     # PkgConfig::BLOSC
pkg_check_modules(LZ4 REQUIRED IMPORTED_TARGET liblz4)     # PkgConfig::LZ4 (VTK XML blocks)
pkg_check_modules(LZMA REQUIRED IMPORTED_TARGET liblzma)   # PkgConfig::LZMA (VTK XML blocks)
if(KYR_BUILD_TESTS)
  find_package(GTest REQUIRED)
endif()
if(KYR_BUILD_BENCH)
  find_package(benchmark REQUIRED)
endif()
