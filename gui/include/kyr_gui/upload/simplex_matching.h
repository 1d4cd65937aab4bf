#pragma once
// The upload wizard's panel for the simplex (per-vertex and per-cell) properties of one object:
// the pairs made, the file's unmatched properties and the target class's unmatched ones, with
// matching by hand and automatically and the creation of missing class properties.

#include "kyr_gui/feature_classes/property_dialogs.h"
#include "kyr_gui/upload/upload_target.h"

#include "kyr_api-3/geometry_records.h"
#include "kyr_api-3/records.h"

#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QLabel;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace KYR::ClientGUI {

/// The data type as the matching compares it: 32-bit integers count as 64-bit ones; types a
/// simplex property cannot have raise `KYRRuntimeException` "Unexpected property type.".
DataType normalizePropertyType(DataType type);

class SimlpexPropertyMatchingWidget : public QWidget {
    Q_OBJECT
public:
    /// Item data roles of the rows, counted from `Qt::UserRole`.
    enum Roles : int {
        NameRole = Qt::UserRole,
        TypeRole,
        AlignmentRole,
        PairFileNameRole,
        PairClassNameRole,
        PairFileTypeRole,
        PairClassTypeRole,
        PairFileAlignmentRole,
        PairClassAlignmentRole,
    };
    /// The name of the vertex index property.
    static const std::string VRTX_IDX_IDENT;

    explicit SimlpexPropertyMatchingWidget(QWidget* parent = nullptr);
    ~SimlpexPropertyMatchingWidget() override;

    /// Shows an object (not owned) with its upload target and restores its stored pairs.
    void setAll(Geometry::ClientGeometry* geometry, UploadTargetInformationPtr target);
    void setDBSimplexProperties(const ClientUtils::SimplexPropertyMapPtr& properties);
    /// The pairs shown: file name -> class name.
    Geometry::SimplexPropertyMatchListPtr GetMatchList() const;
    /// The automatic matching of an object, computed without showing it.
    static Geometry::SimplexPropertyMatchListPtr autoMatchMatchingList(const Geometry::ClientGeometry& geometry,
                                                                      const UploadTargetInformation& target);
    bool isVrtxIdxPropertyUnmatched() const { return false; }
    void emit_NotifyMatched();
    void emit_NotifyUnsetted();

    QLabel* lbl_matched;
    QLabel* lbl_local;
    QLabel* lbl_db;
    QListWidget* lstMatchedProperties;
    QListWidget* lstLocalProperties;
    QListWidget* lstDatabaseProperties;
    QPushButton* btn_autoCreate;
    QPushButton* btnCreate;
    QPushButton* btn_autoMatch;
    QPushButton* btnMatch;
    QPushButton* btnDisMiss;

signals:
    void PairMatched();
    void PairDismissed();
    void NotifyMatched(int matched, int total, QString unmatchedList);
    void NotifyUnsetted(int unset, QString unsetList);
    void DBPropertiesChanged();

public slots:
    void matchPair();
    void releasePair();
    void autoMatch();
    void doAutoMatch();
    void addFeatureProperty();
    void autocreateProperties();
    void onMatchedPairDoubleClicked(QListWidgetItem* item);
    void localPropertySelected(int rowSelected);
    bool selectLocalPropertyByName(std::string propertyName);
    void dbPropertySelected(int rowSelected);
    bool selectDBPropertyByName(std::string propertyName);
    void matchedPairSelected(int rowSelected);
    /// True when it started the creation of properties.
    bool TryCreateNotMatchedProperties();
    void updateButtonStates();
    void HighlightObjProperties();
    void HighlightDBProperties();
    void UnsetHighlight();

private:
    ClientUtils::FeatureClassDesc getTargetClass() const;
    ClientUtils::SimplexPropertyMapPtr getSimplexDBProperties() const;
    /// Adds the properties to the target class as one task with the create buttons off; then the
    /// class is reloaded, each failure shown, and `DBPropertiesChanged` emitted. True when it
    /// started the task.
    bool createDBProperty(const std::vector<ClientUtils::SimplexPropertyDesc>& properties);
    void setupFromMatchList(Geometry::ClientGeometry* geometry);
    void ResetSelection();
    AllowedPropertyAlignment allowedAlignment() const;
    void writeBack();

    Geometry::ClientGeometry* m_geometry = nullptr;
    UploadTargetInformationPtr m_target;
};

}  // namespace KYR::ClientGUI
