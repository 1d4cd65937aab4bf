#pragma once
// The modal editors of single filter criteria (a check list, a wildcard text, a column and a
// wildcard text) and the feature filter dialog of a feature table, which edits the four criteria
// of the table's `FeatureFilterState`.

#include "kyr_gui/tables/filters.h"

#include <QDialog>

#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;

namespace KYR::ClientGUI {

class FilterListDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilterListDialog(QWidget* parent);
    /// Appends one row per item; earlier rows stay.
    void setData(const FilterList& items);
    FilterList getData() const;

    QListWidget* listWidget_filterItems = nullptr;
    QPushButton* pushButton_selectAll = nullptr;
    QPushButton* pushButton_selectNone = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

private slots:
    void toggle(QListWidgetItem* item);
    void selectAll();
    void selectNone();
};

class FilterTextDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilterTextDialog(QWidget* parent);
    void setText(const QString& text);
    QString text() const;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity);
    Qt::CaseSensitivity caseSensitivity() const;

    QLineEdit* lineEdit = nullptr;
    QCheckBox* checkBox = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

class FilterUserColumnDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilterUserColumnDialog(QWidget* parent);
    void setData(const QStringList& columns, const QString& pattern, int activeIndex);
    int activeColumnIndex() const;
    QString pattern() const;
    void setCaseSensitivity(Qt::CaseSensitivity sensitivity);
    Qt::CaseSensitivity caseSensitivity() const;

    QComboBox* comboBox = nullptr;
    QLineEdit* lineEdit = nullptr;
    QCheckBox* checkBox = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

private slots:
    void columnChanged(int index);
};

class FeatureFilterDialog : public QDialog {
    Q_OBJECT
public:
    explicit FeatureFilterDialog(QWidget* parent);
    /// The state stays the caller's; it must outlive the dialog or be replaced first.
    void setState(FeatureFilterState* state);
    void hideNameFilter();

    QPushButton* pushButton_name = nullptr;
    QPushButton* pushbutton_clearFilterName = nullptr;
    QPushButton* pushButton_lockStatus = nullptr;
    QPushButton* pushButton_clearFilterLockStatus = nullptr;
    QPushButton* pushButton_hull = nullptr;
    QPushButton* pushButton_clearFilterHull = nullptr;
    QPushButton* pushButton_userColumn = nullptr;
    QPushButton* pushButton_clearFilterUserColumn = nullptr;
    QPushButton* pushButton_clearAll = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

signals:
    void filterChanged();

private slots:
    void updateUiState();
    void editName();
    void editLockStatus();
    void editHull();
    void editUserColumn();
    void clearName();
    void clearLockStatus();
    void clearHull();
    void clearUserColumn();
    void clearAll();

private:
    // The state may be replaced while an editor is open (the table it filters was loaded again):
    // an editor's result goes into the state shown when it closes, found again by member.
    bool editList(FilterList FeatureFilterState::*list, const QString& title);
    FeatureFilterState* m_state = nullptr;
};

}  // namespace KYR::ClientGUI
