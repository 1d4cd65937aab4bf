#pragma once
// The geological profile browser: the user names a profile of a profile class, chooses the
// position line file and one file per further sub-feature kind, how their attributes map onto the
// class's, the SRS, the line check, the exaggeration, an optional feature to update and the
// commit message. It returns all of it as one record and uploads nothing itself.

#include "kyr_api-3/file_records.h"
#include "kyr_api-3/helpers.h"
#include "kyr_api-3/records.h"

#include "ui_profile_browser.h"

#include <boost/make_shared.hpp>
#include <boost/optional.hpp>
#include <boost/shared_ptr.hpp>

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace KYR::ClientGUI {

using AttributeMapping = std::vector<std::pair<std::string, long long>>;
using FileAttributeMap = std::map<std::string, ClientUtils::TableAttributeDescPtr, Utils::UpperCaseCompare>;
using FileAttributeMapPtr = boost::shared_ptr<FileAttributeMap>;

struct GeologicalProfileInfo {
    std::string name;
    Geometry::SRSPtr srs;
    std::string commitMessage;
    std::map<std::string, AttributeMapping> attributeMapping;
    std::map<std::string, std::string> files;
    Geometry::GeologicalProfileLineCheck lineCheck;
    std::optional<std::int32_t> updateFeatureId;
    double exaggeration = 1.0;
};
using GeologicalProfileInfoPtr = boost::shared_ptr<GeologicalProfileInfo>;

/// The controls are the members of the form "BrowseGeologicalProfileWidget" (profile_browser.ui);
/// the file rows of the further kinds are added per target class.
class BrowseGeologicalProfileWidget : public QWidget, public Ui::BrowseGeologicalProfileWidget {
    Q_OBJECT
public:
    /// The kind whose file places the profile.
    static constexpr const char* kPositionLine = "Position Line";

    /// Runs the dialog for a profile class; empty when the user cancels.
    static GeologicalProfileInfoPtr getGeologicalProfileInfo(ClientUtils::FeatureClassDetailedDescPtr target,
                                                             QWidget* parent);

    /// The matching of file attributes onto a class's attributes by hand: the file attributes,
    /// the class, the kind, the current mapping and the parent; the chosen pairs, or none when
    /// the user cancels. Installed by the dialog that offers it; without one the attribute
    /// buttons are disabled.
    using AttributeMatcher = std::function<boost::optional<AttributeMapping>(
        const FileAttributeMapPtr&, const ClientUtils::FeatureClassDetailedDescPtr&, const std::string&,
        const boost::optional<AttributeMapping>&, QWidget*)>;
    static AttributeMatcher setAttributeMatcher(AttributeMatcher matcher);
    /// The program's matcher: the "Match Attributes" dialog of the upload tools.
    static AttributeMatcher matchAttributesDialog();

    explicit BrowseGeologicalProfileWidget(QWidget* parent);

    void setTargetFeatureClass(ClientUtils::FeatureClassDetailedDescPtr target);
    bool inputValid() const;
    GeologicalProfileInfoPtr getGeologicalProfileInfoFromInput();

    /// The line edit of a kind's file row ("Position Line" gives the location file); null when
    /// the class has no such kind.
    QLineEdit* fileEdit(const std::string& kind) const;
    /// The "..." and attribute buttons of a kind's row.
    QToolButton* browseButton(const std::string& kind) const;
    QToolButton* attributeButton(const std::string& kind) const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    /// Lists the loaded features of the target class as those a profile may update.
    void showUpdatableFeatures();
    void keepFieldsWide();
    void browseFile(const std::string& kind, Geometry::GeometryTypes geometryType, QLineEdit* edit);
    /// Takes the headers read from the file at `path` into the row of `kind`.
    void takeFileHeaders(const std::string& kind, QLineEdit* edit, const QString& path,
                         const ClientUtils::ParsedFeatureHeaderListPtr& headers);
    void mapAttributes(const std::string& kind, QLineEdit* edit);
    std::map<std::string, std::string> getFiles() const;
    std::map<std::string, AttributeMapping> getAttributeMapping() const;
    bool validFileInput(const QString& kind, const QLineEdit* edit, bool required) const;

    ClientUtils::FeatureClassDetailedDescPtr m_target;
    std::map<std::string, AttributeMapping> m_explicitMappings;
    std::map<std::string, FileAttributeMapPtr> m_fileAttributes;
    std::map<std::string, QLineEdit*> m_fileEdits;
    std::map<std::string, std::pair<QToolButton*, QToolButton*>> m_rowButtons;
    Geometry::SRSPtr m_fileSrs;
};

}  // namespace KYR::ClientGUI
