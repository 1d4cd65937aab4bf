/*
 * Downloads the simplex property values of a list of features and leaves one CSV file per feature
 * in a chosen directory. run() is the job's whole path: it connects, takes one of two ways by
 * backend type, and goes on to the next feature when one fails. Over gRPC the connection saves the
 * file itself; otherwise the text is fetched first and written here. m_features, m_directory and
 * m_commitKey have to be set before the job starts.
 */
#include "kyr_gui/tables/simplex_value_export.h"

#include "kyr_gui/frame/display.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <string>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using namespace KYR::ClientUtils;
using Utils::checkPointer;
using Utils::Console;

namespace {

void registerJobTypes() { AsyncConnection::registerMetaTypes(); }

void part(Utils::SimplePercentageProgress* progress) {
    if (progress) progress->OnePartFinished(1);
}

}  // namespace

// ---- GetSimplexPropertyValuesAndWriteToFile ------------------------------------------------------

GetSimplexPropertyValuesAndWriteToFile::GetSimplexPropertyValuesAndWriteToFile(NetworkPoolPtr pool)
    : AsyncConnection(std::move(pool)) {
    registerJobTypes();
}

// The geometry id in front keeps two features of the same name from overwriting each other: id 42
// and name Top give 42_Top.csv below the directory, as long as sanitizing changes nothing.
std::string SimplexPropertyCsvPath(const QString& directory, const FeatureDesc& feature) {
    const std::string name = Utils::SanitizeFileName(std::to_string(feature.getGeometryId()) + "_" + feature.getName());
    return ToStdString(directory) + "/" + name + ".csv";
}

void GetSimplexPropertyValuesAndWriteToFile::run() {
    const std::string errorText = "Error while downloading simplex properties to csv. ";
    try {
        checkPointer(m_features);
        auto connection = tryConnect();
        // Features whose file was written; a job in which none was written has failed.
        std::size_t written = 0;
        const auto backend = connection->GetBackendType();
        if (backend == NetworkInterface::GRPC_BACKEND) {
            if (m_progress) m_progress->SetNumberOfParts(int(m_features->size()));
            for (const auto& feature : *m_features) {
                try {
                    connection->SaveFeatureStreamed(ToStdString(m_directory), feature, RequestFormats::CSV,
                                                    Geometry::SRSPtr(), false, AreaLimiterPtr(), -1,
                                                    std::optional<std::vector<Id>>(std::vector<Id>()), false);
                    ++written;
                } catch (const ex::TaskInterrupted&) {
                    // A cancelled job has to reach the outer handler. Without this rethrow the
                    // handlers below would count the interruption as one failed feature and the
                    // loop would go on.
                    throw;
                } catch (const std::exception& e) {
                    Console::SendError(errorText + e.what());
                } catch (...) {
                    Console::SendError(errorText);
                }
                part(m_progress);
            }
        } else {
            // Each feature counts twice here, once for the download and once for the file, so
            // three features make six parts. A failed download reports both its parts at once,
            // else the progress would end short.
            if (m_progress) m_progress->SetNumberOfParts(int(2 * m_features->size()));
            for (const auto& feature : *m_features) {
                boost::shared_ptr<std::string> text;
                try {
                    text = connection->GetSimplexPropertiesAsCsv(feature, Id(m_commitKey));
                } catch (const ex::TaskInterrupted&) {
                    throw;
                } catch (const std::exception& e) {
                    Console::SendError(errorText + e.what());
                    part(m_progress);
                    part(m_progress);
                    continue;
                }
                part(m_progress);
                try {
                    checkPointer(text);
                    const std::string path = SimplexPropertyCsvPath(m_directory, feature);
                    Utils::WriteWholeFile(path, *text);
                    ++written;
                    Console::Send(QStringLiteral("File %1 written to disc.").arg(ToQString(path)).toStdString());
                } catch (const std::exception& e) {
                    Console::SendError(errorText + e.what());
                }
                part(m_progress);
            }
        }
        // An empty feature list finishes normally. With ten features, nine failures still count as
        // finished, since the single errors were already sent to the console.
        if (written == 0 && !m_features->empty()) {
            failWith(errorText, "No file was written.", ResultStopped);
            return;
        }
        done(ResultFinished, std::string());
    } catch (const ex::TaskInterrupted&) {
        done(ResultCanceled, std::string());
    } catch (const ex::NoConnection& e) {
        failWith(errorText, e.what(), ResultConnectionLost);
    } catch (const std::exception& e) {
        failWith(errorText, e.what(), ResultStopped);
    } catch (...) {
        failWith(errorText, "Unknown reason.", ResultStopped);
    }
}

}  // namespace KYR::ClientGUI
