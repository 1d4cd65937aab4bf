#pragma once
// Pairs the attribute columns a file carries per feature with the attributes of a feature class
// (its own or those of one subfeature kind), and creates missing class attributes.

#include "kyr_gui/frame/task.h"

#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/records.h"

#include <QWidget>

#include <optional>
#include <string>
#include <utility>
#include <vector>

class QLabel;
class QListView;
class QPushButton;
class QStandardItemModel;
class QStandardItem;

namespace KYR::ClientGUI {

class MatchAttributesWidget : public QWidget {
    Q_OBJECT
public:
    /// The file's attributes by name (case-blind).
    using FileAttributeMap = Geometry::FileWrappingGeometry::AttributeMap;
    using FileAttributeMapPtr = boost::shared_ptr<FileAttributeMap>;
    /// (file attribute name, class attribute id), in pair order.
    using Matching = std::vector<std::pair<std::string, Id>>;

    /// Item data roles of the rows, counted from `Qt::UserRole`.
    enum Roles : int {
        NameRole = Qt::UserRole + 1,
        TypeRole = Qt::UserRole + 2,
        ClassIdRole = Qt::UserRole + 3,
        PairClassNameRole = Qt::UserRole + 3,
        PairClassTypeRole = Qt::UserRole + 4,
        PairClassIdRole = Qt::UserRole + 5,
    };

    explicit MatchAttributesWidget(QWidget* parent = nullptr);
    ~MatchAttributesWidget() override;

    /// Runs "Match Attributes"; the pairs on Ok (possibly none), nothing on Cancel. Exceptions of
    /// `setData` leave before the dialog shows.
    static std::optional<Matching> getAttributeMatching(const FileAttributeMapPtr& fileAttributes,
                                                        const ClientUtils::FeatureClassDetailedDescPtr& featureClass,
                                                        const std::string& subfeatureKind,
                                                        const std::optional<Matching>& earlier, QWidget* parent);
    /// Fills the three lists; without an earlier result the attributes are matched by name and type.
    void setData(const FileAttributeMapPtr& fileAttributes, const ClientUtils::FeatureClassDetailedDescPtr& featureClass,
                 const std::string& subfeatureKind, const std::optional<Matching>& earlier);
    Matching getAttributeMatchingFromInput() const;
    bool inputValid() const { return true; }

    QLabel* labelMatchedAttributes;
    QListView* listViewMatchedAttributes;
    QLabel* labelFileAttributes;
    QListView* listViewFileAttributes;
    QLabel* labelClassAttributes;
    QListView* listViewClassAttributes;
    QPushButton* pushButtonAutoCreate;
    QPushButton* pushButtonCreate;
    QPushButton* pushButtonAutomatch;
    QPushButton* pushButtonMatch;
    QPushButton* pushButtonBreak;

    QStandardItemModel* fileModel() const { return m_fileModel; }
    QStandardItemModel* classModel() const { return m_classModel; }
    QStandardItemModel* pairModel() const { return m_pairModel; }

private:
    void matchPair();
    void breakPair();
    void autoMatch();
    void createAttribute();
    void autoCreateAttributes();
    void appendFileRow(const std::string& name, DataType type);
    void appendClassRow(const std::string& name, DataType type, Id id);
    void appendPairRow(const std::string& fileName, DataType fileType, const std::string& className, DataType classType, Id id);

    QStandardItemModel* m_fileModel = nullptr;
    QStandardItemModel* m_classModel = nullptr;
    QStandardItemModel* m_pairModel = nullptr;
    ClientUtils::FeatureClassDetailedDescPtr m_featureClass;
    std::string m_subfeatureKind;
};

}  // namespace KYR::ClientGUI
