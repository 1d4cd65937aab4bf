#pragma once
// Feature class definition files (".fcdxml"): lists of `FeatureClassDetailedDesc` written and read
// as XML, and the check whether a definition read from such a file can be created on a server.
//
// Layout (UTF-8, one root element):
//   <FeatureClassDescriptions version="2">
//     <FeatureClass name=".." owner=".." ownerType="0|1" geometryType="n" srs="id"
//                   [srsName=".." srsCodeType=".." srsCode=".."] tag="n"
//                   zAxisDomain="n" protected="true|false">
//       <Description>..</Description>
//       <ObjectProperty  name=".." dataType="n" tableName=".." dimension="n" notNull=".."
//                        alternativeType=".." colIndex="n"
//                        [sourceTable=".." sourceView=".." fkType="n"]>   (constrained only)
//         <SourceColumn name=".." [id="n"] dataType="n" [table=".."]/>   (constrained only)
//         <ForeignKey column=".." key=".." keyTable=".." keyDataType="n"/> (constrained only)
//         <Alias key="n" text=".." language=".." accessLevel="n" constrainedColumn=".."/>
//       </ObjectProperty>
//       <SimplexProperty ... alignment="0|1"> (as ObjectProperty) </SimplexProperty>
//       <SubfeatureKind name=".." [imageData="true"]> <ObjectProperty .../> </SubfeatureKind>
//     </FeatureClass>
//   </FeatureClassDescriptions>
// The SRS texts are written when the class's SRS is an `SRSItemDesc` and read back as one.
// Data types are the codes of `KYR::DataType`. Version 1 files, which numbered data types 0
// (unknown) to 9 in another order, are still read.
// Server ids of classes and properties are not written: a definition moves between servers.
// Optional attributes left out take the records' defaults.

#include "kyr_api-3/records.h"

#include <string>

namespace KYR::ClientUtils {

class NetworkInterface;
using NetworkPtr = boost::shared_ptr<NetworkInterface>;

class Serializer {
public:
    /// The definitions held by the file at `path`. `FileNotExists` when there is no such file,
    /// `FileOpenProblem` when it cannot be read or is not a well-formed definition file (the
    /// message names the file, the line and what is wrong).
    static FeatureClassDetailedDescListPtr FeatureClassDescsFromFile(const std::string& path);

    /// Writes `definitions` (null entries skipped) to `path`, replacing the file as a whole: the
    /// text goes to a temporary file beside it that is then renamed, so a failed write leaves any
    /// earlier file untouched. `FileOpenProblem` on failure; `KYRInvalidArgument` for a null list.
    static void FeatureClassDescsToFile(const std::string& path, const FeatureClassDetailedDescListPtr& definitions);

    /// The definitions as the text of a definition file, and back (used by the two above).
    static std::string FeatureClassDescsToXml(const std::vector<FeatureClassDetailedDescPtr>& definitions);
    static FeatureClassDetailedDescListPtr FeatureClassDescsFromXml(const std::string& text,
                                                                    const std::string& sourceName);

    /// Returns when `definition` can be created through `connection`; otherwise throws:
    /// - `OwnerNotAvailable` when its owner is not among `owners` (names compared without case);
    /// - `FeatureClassInUse` when `featureClasses` hold a class of the same name and owner;
    /// - `SRSNotAvailable` when it refers to an SRS missing from `srsList`;
    /// - `SourceTableNotAvailable` / `SourceColumnNotAvailable` when a constrained property's
    ///   table cannot be listed through `connection` or lacks one of its source columns.
    /// A null argument is a `KYRRuntimeException` "invalid pointer".
    static void TestInsertIsValid(const FeatureClassDetailedDescPtr& definition, const NetworkPtr& connection,
                                  const OwnerListPtr& owners, const FeatureClassDescListPtr& featureClasses,
                                  const Geometry::SRSItemDescListPtr& srsList);
};

}  // namespace KYR::ClientUtils
