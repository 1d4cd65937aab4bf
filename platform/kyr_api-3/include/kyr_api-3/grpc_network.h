#pragma once
// The connection to a storage server over gRPC and TLS, made of the exported functions of
// kyr3_api. One connection holds a full client and a client of the stable services; both are
// opened by `connect` and released by `disconnect`.
//
// Operations whose server facility the exported interface does not offer throw
// `KYRRuntimeException` "<operation> is not available on this connection."; `notOffered` lists
// them with the reason, and `offers` answers false for them.

#include "kyr_api-3/grpc_access.h"
#include "kyr_api-3/network_interface.h"

#include <map>
#include <memory>
#include <string>
#include <string_view>

namespace KYR::ClientUtils {

class GrpcNetwork : public NetworkInterface, public GRPCAccess {
public:
    /// A not yet connected connection to the end point (its host names server, login and the
    /// CA certificate file; an empty path trusts the system's roots).
    static NetworkPtr create(const EndPointPtr& endPoint);
    /// Makes `NetworkInterface::create` open connections of this kind.
    static void installAsConnectionFactory();
    /// Closes every connection of this kind in the process, for the end of the program: the calls
    /// still running on them end at once with an error instead of waiting for a server that does
    /// not answer, and every later call on them fails as on a closed connection.
    static void closeAllConnections();

    /// The operations of the operation table that this connection does not offer, each with the
    /// reason (the facility the exported interface or the protocol lacks).
    static const std::map<std::string, std::string, std::less<>>& notOffered();
    bool offers(std::string_view operation) const override;

    ~GrpcNetwork() override;
    GrpcNetwork(const GrpcNetwork&) = delete;
    GrpcNetwork& operator=(const GrpcNetwork&) = delete;

#include "kyr_api-3/network_overrides.h"
    // (ListAllViewsRefersTable: the protocol lists tables only, so no view refers to any table.)
    /// Cancels the uploads and updates of this connection (callable from another thread): those
    /// running stop their streams, store nothing and throw, and later ones throw at once, until
    /// `AllowUploads`.
    void CancelUploads();
    void AllowUploads();

    // ---- aliases, constrained properties, server tables ----
    void DropObjectPropertyAlias(const ObjectPropertyDesc& property, int aliasKey) override;
    void DropSimplexPropertyAlias(const SimplexPropertyDesc& property, int aliasKey) override;

    // ---- files: downloads, textures, hulls ----
    std::string compute_histogram(const long& geometryId, const std::string& propertyName,
                                  const std::string& options) const override;

    // ---- section cuts (drawn and written on the client) ----
    std::vector<FeatureCut> CutFeatures(const CutRequest& request, const std::vector<Id>& geometryIds) override;

    // ---- users ----
    UserPtr CreateUserWithAccessLevel(const std::string& name, const std::string& password, int accessLevel) override;

private:
    explicit GrpcNetwork(EndPointPtr endPoint);
    GRPCAccess* grpcAccess() override { return this; }
    /// `NoConnection` on a closed connection, else the "not available" error.
    [[noreturn]] void throwNotAvailable(const char* operation) const override;
    /// The id of the element a model-tree node shows: values of model properties belong to it.
    Id elementOfNode(const char* operation, const LinkedElement& node);
    /// `CommitFailed` naming the operation when the server lists no commit `commitKey`.
    void throwIfCommitUnknown(Id commitKey, const char* operation);
    /// Writes the non-key values of a row of one table by its key (UpdateTableValues and the
    /// GRPCAccess variant); failures name `operation`.
    void writeTableRow(const Record& row, const std::string& operation);
    FeatureDescPtr uploadNewFeature(const Geometry::ClientGeometry& geometry, const FeatureClassDesc& featureClass,
                                    Id commitKey, bool keepLock);
    FeatureDescPtr updateFeature(const Geometry::ClientGeometry& geometry, Id geometryId,
                                 const FeatureClassDesc& featureClass, Id commitKey, bool keepLock);

    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace KYR::ClientUtils
