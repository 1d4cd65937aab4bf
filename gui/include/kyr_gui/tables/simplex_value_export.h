#pragma once
// The job that writes the simplex property values of features into CSV files, one per feature.

#include "kyr_gui/frame/async_connection.h"

#include "kyr_api-3/records.h"

#include <QString>

#include <boost/ptr_container/ptr_vector.hpp>
#include <boost/shared_ptr.hpp>

#include <string>

namespace KYR::ClientGUI {

/// Writes the simplex property values of features into CSV files of a folder, one per feature.
class GetSimplexPropertyValuesAndWriteToFile : public AsyncConnection {
    Q_OBJECT
public:
    explicit GetSimplexPropertyValuesAndWriteToFile(NetworkPoolPtr pool);
    void run() override;

    QString m_directory;
    boost::shared_ptr<boost::ptr_vector<ClientUtils::FeatureDesc>> m_features;
    long m_commitKey = -1;
};

/// The file a feature's values go to: "<directory>/<geometry id>_<name>.csv" with the name made
/// safe as one file name, so that the file stays inside the directory.
std::string SimplexPropertyCsvPath(const QString& directory, const ClientUtils::FeatureDesc& feature);

}  // namespace KYR::ClientGUI
