#pragma once
// The registered SRS of the server in a filterable table, the chooser combo box whose drop-down is
// such a table, and the dialog around one. The widgets never fetch the list themselves: their
// owner hands them one, as a rule the catalog's. SRS values are kept in settings as a short
// encoded text.

#include "kyr_gui/frame/kyr_dialog.h"
#include "kyr_gui/frame/record_metatypes.h"

#include "kyr_api-3/geometry_records.h"

#include <QComboBox>
#include <QMetaType>
#include <QWidget>

#include <exception>
#include <functional>
#include <string>

class QAction;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QSizeGrip;
class QTableWidget;

namespace KYR::ClientGUI {

/// The text under which an SRS is kept in the settings: kind, reference id and definition.
std::string EncodeSRS(const Geometry::SRS& srs);
/// Reads `EncodeSRS`'s text back; throws `KYRRuntimeException` for text it cannot read.
Geometry::SRS DecodeSRS(const std::string& text);

/// Turns key presses on the watched objects into filter text of the table's filter edit.
class KeyPressEater : public QObject {
    Q_OBJECT
public:
    KeyPressEater(QLineEdit* filterEdit, QObject* watched, QObject* parent);
    bool eventFilter(QObject* object, QEvent* event) override;

signals:
    void Send(const QString& filter);
    void Close();

private:
    QLineEdit* m_edit;
    QObject* m_watched;
};

class SRSTableWidget : public QWidget {
    Q_OBJECT
public:
    enum Mode : int { Chooser = 0, Management = 1 };

    explicit SRSTableWidget(QWidget* parent = nullptr);

    void setSRSList(Geometry::SRSItemDescListPtr list);
    void setGlobalSRSList();
    void refreshFromModel(Geometry::SRSItemDescListPtr list);
    /// A copy of the current row's SRS, or null without a current row.
    Geometry::SRSItemDescPtr getCurrent();
    /// The SRS of a row; "row out of bounds." for a row outside the table.
    Geometry::SRSItemDesc getData(int row);
    int getRow(const long& id);
    int getRow(const Geometry::SRSItemDesc& desc);
    Mode getRunMode() const { return m_mode; }
    void setRunMode(Mode mode);
    void showSetNoneButton(bool show);
    void installKeyEaterForFiltering(QWidget* widget);
    void uninstallKeyEaterForFiltering(QWidget* widget);
    void createActions();

    QTableWidget* table() const { return tbl_srs; }
    QLineEdit* filterEdit() const { return edt_filter; }
    KeyPressEater* keyEater() const { return m_eater; }
    QFrame* setNoneFrame() const { return frame_setNone; }
    QPushButton* setNoneButton() const { return btn_setNone; }
    /// The context menu's actions: create, delete, run script.
    QAction* createAction() const { return m_actCreate; }
    QAction* deleteAction() const { return m_actDelete; }
    QAction* scriptAction() const { return m_actScript; }
    /// The actions the context menu offers now (in management mode), in menu order.
    QList<QAction*> contextActions();
    /// Installs the dialog that runs SQL scripts on the main connection (it returns whether the last
    /// run succeeded); "Run script ..." is offered only while one is installed.
    static void setScriptDialogRunner(std::function<bool(QWidget*)> runner);

signals:
    void UserSelected(KYR::Geometry::SRSItemDesc srsdesc);
    void UserSelectedUnset();
    void CloseWidget();

public slots:
    void sendSelection(int row, int column);
    void selectRow(int row);
    void filter(const QString& filter);
    void UpdateFromCatalog();
    void showContextMenu(const QPoint& pos);
    void CreateSRS(KYR::Geometry::SRSPtr srsp = KYR::Geometry::SRSPtr(), std::string label = std::string(),
                   std::string codeType = std::string(), std::string codeValue = std::string(),
                   std::string errorMessage = std::string());
    void DeleteSRS();
    void RunScript();

private slots:
    void hideFilterEdit();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    /// The box of a deletion the server refused: the classes that use the SRS, or why.
    void showDeleteRefusal(const std::exception_ptr& error);

    QTableWidget* tbl_srs = nullptr;
    QFrame* frame_setNone = nullptr;
    QLabel* label_setNone = nullptr;
    QPushButton* btn_setNone = nullptr;
    QLineEdit* edt_filter = nullptr;
    QSizeGrip* m_sizeGrip = nullptr;
    KeyPressEater* m_eater = nullptr;
    Mode m_mode = Management;
    bool m_filtered = false;
    Geometry::SRSItemDescListPtr m_list;
    Geometry::SRSItemDescListPtr m_shown;
    QAction* m_actCreate = nullptr;
    QAction* m_actDelete = nullptr;
    /// A deletion runs: its entry stays disabled until the answer.
    bool m_deleting = false;
    QAction* m_actScript = nullptr;
};

/// Where a combo box at `box` (global coordinates) on a screen of `screen` opens its 500 x 400
/// popup: below or above it, left-aligned or ending at its right edge, clipped to the screen.
QRect SRSComboboxPopupGeometry(const QRect& box, const QSize& screen);

/// A combo box whose drop-down is an SRS table in chooser mode. It always holds one entry: the
/// chosen registered SRS ("EPSG:4326 (WGS 84)"), a custom SRS's text form, or "<none>".
class SRSCombobox : public QComboBox {
    Q_OBJECT
public:
    explicit SRSCombobox(QWidget* parent = nullptr);
    /// As a combo box's, but never wider than a long registered SRS name (about 60 characters).
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

public slots:
    void showPopup() override;
    void hidePopup() override;
    void setSRSList(KYR::Geometry::SRSItemDescListPtr list);
    void setGlobalSRSList();
    void selectItem(const KYR::Geometry::SRSItemDesc& desc);
    /// Selects the catalog's SRS with that id; throws when the catalog holds no SRS list.
    void selectItem(const long& id);
    void setItem(KYR::Geometry::SRSPtr srs);
    KYR::ClientGUI::SRSTableWidget* getSRSTableWidget() { return m_popup; }
    /// The selected registered SRS, null when none.
    KYR::Geometry::SRSItemDescPtr getSelectedItem() const { return m_selected; }
    /// The custom SRS if one is set, else the selected registered SRS, else null.
    KYR::Geometry::SRSPtr getCurrentSRS() const;
    bool selectedItemIsEmptySRS() const { return !m_selected; }
    /// Only "<none>" remains, nothing is selected.
    void unset();
    void displayText(const QString& text);
    void clearDisplayedText();
    /// Hands the catalog's SRS list to the popup.
    void fillFromCatalog() { setGlobalSRSList(); }

private:
    void showEntry(const QString& text);
    SRSTableWidget* m_popup = nullptr;
    Geometry::SRSItemDescPtr m_selected;
    Geometry::SRSPtr m_custom;
};

class SRSTableDialog : public KYRDialog {
    Q_OBJECT
public:
    explicit SRSTableDialog(QWidget* parent = nullptr);
    SRSTableWidget* mainwidget() const { return m_table; }
    Geometry::SRSItemDescPtr getselectedSRS() { return m_table->getCurrent(); }
    void setselectedSRS(const long& id);
    void setselectedSRS(const Geometry::SRSItemDesc& desc);

public slots:
    void accept() override;
    void reject() override;

private:
    SRSTableWidget* m_table;
};

}  // namespace KYR::ClientGUI
