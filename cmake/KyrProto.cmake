# kyr_proto_library(NAME <target> PROTOS <files...> IMPORT_DIR <dir>)
# Generates C++ messages and gRPC stubs with protoc and grpc_cpp_plugin into a static,
# position-independent library. Files are named relative to IMPORT_DIR, so imports between them
# use those relative paths. Generated code is compiled without our warnings.
function(kyr_proto_library)
  cmake_parse_arguments(P "" "NAME;IMPORT_DIR" "PROTOS" ${ARGN})
  add_library(${P_NAME} STATIC)
  target_sources(${P_NAME} PRIVATE ${P_PROTOS})
  set(out ${CMAKE_CURRENT_BINARY_DIR}/${P_NAME}_gen)
  file(MAKE_DIRECTORY ${out})
  get_target_property(grpc_plugin gRPC::grpc_cpp_plugin LOCATION)
  protobuf_generate(TARGET ${P_NAME} LANGUAGE cpp APPEND_PATH IMPORT_DIRS ${P_IMPORT_DIR} PROTOC_OUT_DIR ${out})
  protobuf_generate(TARGET ${P_NAME} LANGUAGE grpc APPEND_PATH IMPORT_DIRS ${P_IMPORT_DIR} PROTOC_OUT_DIR ${out}
                    GENERATE_EXTENSIONS .grpc.pb.h .grpc.pb.cc
                    PLUGIN "protoc-gen-grpc=${grpc_plugin}")
  # protoc writes below the output directory by the files' paths relative to this folder.
  file(RELATIVE_PATH rel ${CMAKE_CURRENT_SOURCE_DIR} ${P_IMPORT_DIR})
  target_include_directories(${P_NAME} SYSTEM PUBLIC ${out} ${out}/${rel})
  target_link_libraries(${P_NAME} PUBLIC protobuf::libprotobuf gRPC::grpc++)
  # Generated code is large and not ours: no sanitizers or debug info, which halves its build
  # time and memory.
  target_compile_options(${P_NAME} PRIVATE -fno-sanitize=all -g0)
endfunction()
