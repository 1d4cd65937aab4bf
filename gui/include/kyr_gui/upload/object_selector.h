#pragma once
// Picks, among the objects of a group file, those to upload.

#include "kyr_gui/upload/upload_target.h"

#include <QWidget>

class QGridLayout;
class QLabel;
class QListWidget;
class QListWidgetItem;
class QSplitter;
class QTextBrowser;

namespace KYR::ClientGUI {

class ObjectSelectorWidget : public QWidget {
    Q_OBJECT
public:
    explicit ObjectSelectorWidget(QWidget* parent = nullptr);

    /// Shows `list` (shared with the caller, not copied), one row per pair.
    void setObjectList(UploadGeometryListPtr list);
    /// Appends the pairs of `list` to the rows and to the shown list (a new one when none is shown).
    void addObjectList(const UploadGeometryListPtr& list);
    /// A new list of the selected rows' pairs, in row order.
    UploadGeometryListPtr getSelection() const;
    /// Selects the only row, when there is exactly one.
    void selectObjectIfOnlyOne();
    /// Fits the hint box to its text.
    void ResizeHintBoxToContent();

    QGridLayout* gridLayout;
    QSplitter* splitter;
    QTextBrowser* txtBrowser_dialogHint;
    QListWidget* lst_objects;
    QLabel* lbl_hint;
    UploadGeometryListPtr objectList;

protected:
    static QListWidgetItem* ClientGeometryToItem(const Geometry::ClientGeometry& geometry);
};

}  // namespace KYR::ClientGUI
