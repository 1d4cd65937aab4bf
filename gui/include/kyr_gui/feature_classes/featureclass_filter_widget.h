#pragma once
// The editor of the feature-class filter: an edit and a clear button per criterion (owner, name,
// geometry type, SRS, z-axis domain, semantics) and "Clear All"; and the same editor as a window.

#include "kyr_gui/tables/filters.h"

#include <QDialog>
#include <QWidget>

class QPushButton;

namespace KYR::ClientGUI {

class FeatureClassFilterWidget : public QWidget {
    Q_OBJECT
public:
    explicit FeatureClassFilterWidget(QWidget* parent = nullptr);
    /// Edits `state` (not owned; null detaches), refreshes the clear buttons and emits
    /// `filterChanged`.
    void setState(FeatureClassFilterState* state);
    FeatureClassFilterState* state() const { return m_state; }

    QPushButton* pushButton_owner;
    QPushButton* pushButton_clearFilterOwner;
    QPushButton* pushButton_name;
    QPushButton* pushbutton_clearFilterName;
    QPushButton* pushButton_geometryType;
    QPushButton* pushButton_clearFilterGeometryType;
    QPushButton* pushButton_srs;
    QPushButton* pushButton_clearFilterSrs;
    QPushButton* pushButton_zAxisDomain;
    QPushButton* pushButton_clearFilterZAxisDomain;
    QPushButton* pushButton_semantics;
    QPushButton* pushButton_clearFilterSemantic;
    QPushButton* pushButton_clearAll;

signals:
    /// After `setState`, every accepted editor and every clear, also when nothing changed.
    void filterChanged();

private slots:
    void updateUiState();

private:
    void editList(FilterList FeatureClassFilterState::*list, const QString& title);
    void editName();
    void clearList(FilterList FeatureClassFilterState::*list);
    void clearName();
    void clearAll();

    FeatureClassFilterState* m_state = nullptr;
};

class FeatureClassFilterDialog : public QDialog {
    Q_OBJECT
public:
    explicit FeatureClassFilterDialog(QWidget* parent = nullptr);
    void setState(FeatureClassFilterState* state);
    FeatureClassFilterWidget* widget() const { return m_widget; }

signals:
    void filterChanged();

private:
    FeatureClassFilterWidget* m_widget;
};

}  // namespace KYR::ClientGUI
