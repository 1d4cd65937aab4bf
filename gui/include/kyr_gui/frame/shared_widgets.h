#pragma once
// Small widgets that dialogs all over the GUI put into their forms: a path chooser, a list whose
// selection a click on empty space clears, a help icon with an instant tool tip, the selector of
// one clipboard column's interpretation, and the chooser of an access level.

#include "kyr_api-3/records.h"

#include <QComboBox>
#include <QLabel>
#include <QListWidget>
#include <QString>
#include <QWidget>

#include <string>
#include <vector>

class QGridLayout;
class QGroupBox;
class QLineEdit;
class QPushButton;

namespace KYR::ClientGUI {

class BrowseFileWidget : public QWidget {
    Q_OBJECT
public:
    enum BrowseType { BrowseFile = 0, BrowseDirectory = 1 };

    explicit BrowseFileWidget(QWidget* parent = nullptr);

    void setBrowseType(BrowseType type) { m_browseType = type; }
    BrowseType getBrowseType() const { return m_browseType; }
    void setLabel(const QString& text);
    void hideLabelInWidget(bool hide);
    void setPathPlaceHolder(const QString& text);
    void setFileFilter(QString filter) { m_fileFilter = std::move(filter); }
    /// Appends "name (*.extension)" as a further filter.
    void appendToFileFilter(const QString& name, const QString& extension);
    /// The filter, or "All files (*)" when none is set.
    QString getFileFilter() const;
    /// Takes the path only when the file (or, when choosing folders, the folder) exists.
    bool setFilePath(const QString& path);
    /// The path as typed; with `required`, an empty path throws.
    QString getFilePath(bool required) const;
    bool isFilePathSpecified() const;
    void emitFileChoosen();
    /// The chosen file's bytes, unchanged.
    std::string getFileContent() const;

    QGridLayout* gridLayout = nullptr;
    QLabel* label_directory = nullptr;
    QLineEdit* lineEdit_path = nullptr;
    QPushButton* pushButton_browse = nullptr;

signals:
    void fileChoosen(QString fileName);

public slots:
    void Browse();
    void clear();

private:
    void setupUi();
    BrowseType m_browseType = BrowseDirectory;
    QString m_caption;
    QString m_fileFilter;
};

class DeselectableListWidget : public QListWidget {
    Q_OBJECT
public:
    explicit DeselectableListWidget(QWidget* parent = nullptr) : QListWidget(parent) {}

signals:
    void selectionCleared();

protected:
    void mousePressEvent(QMouseEvent* event) override;
};

/// A help icon; its tool tip (the hint) shows as soon as the mouse enters it.
class HintLabel : public QLabel {
public:
    explicit HintLabel(QWidget* parent = nullptr);

protected:
    void enterEvent(QEvent* event) override;
};

/// One way a clipboard column can be read; the clipboard inserter owns the list.
struct ColumnInterpretation {
    int key = -1;
    QString name;
    bool marked = false;
};

class ColumnInterpretationWidget : public QWidget {
    Q_OBJECT
public:
    ColumnInterpretationWidget(QWidget* parent, int column);
    void setInterpretations(const std::vector<ColumnInterpretation>& interpretations);
    int column() const { return m_column; }

    QGridLayout* gridLayout = nullptr;
    QGroupBox* groupBox_column_n = nullptr;
    QGridLayout* gridLayout_2 = nullptr;
    QComboBox* comboBox_interpretation = nullptr;

signals:
    void InterpretationChanged(int column, int interpretationKey);
    void RetreiveFocus(int column);

public slots:
    void EmitInterpretationChanged(int index);
    void updateViewToInterpretation(int interpretationKey);
    void setUnassigned();

protected:
    void enterEvent(QEvent* event) override;

private:
    void setupUi();
    int m_column;
};

/// The server's access levels as the catalog holds them, and "None" (data 999) last.
class AccessLevelCombobox : public QComboBox {
    Q_OBJECT
public:
    /// The data of the "None" entry.
    static constexpr int kNoLevel = 999;

    explicit AccessLevelCombobox(QWidget* parent = nullptr);
    ~AccessLevelCombobox() override;
    /// The level of the current entry; throws "No Access Level selected." for "None" or no entry.
    boost::shared_ptr<ClientUtils::AccessLevel> getCurrent() const;
    /// Makes the entry of that level id (or 999 for "None") current; unknown ids change nothing.
    void selectLevel(long id);

signals:
    void LevelChanged();

private:
    ClientUtils::AccessLevelListPtr accessLevels;
};

}  // namespace KYR::ClientGUI
