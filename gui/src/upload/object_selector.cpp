// The object selector of group files: a hint, the objects with their type icons, the selection.

#include "kyr_gui/upload/object_selector.h"

#include "kyr_gui/frame/display.h"

#include "kyr_api-3/exceptions.h"

#include <QGridLayout>
#include <QLabel>
#include <QListWidget>
#include <QSplitter>
#include <QTextBrowser>
#include <QTextDocument>

#include <boost/make_shared.hpp>
#include <boost/numeric/conversion/cast.hpp>

#include <cmath>

namespace KYR::ClientGUI {

// Puts the hint above the list in a vertical splitter, with a label below both. The hint is sized
// last, since its height depends on the text set here and the splitter must already hold both
// widgets.
ObjectSelectorWidget::ObjectSelectorWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_objectSelector"));
    setWindowTitle(tr("Form"));
    resize(403, 502);
    gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    splitter = new QSplitter(Qt::Vertical, this);
    splitter->setObjectName(QStringLiteral("splitter"));
    txtBrowser_dialogHint = new QTextBrowser(splitter);
    txtBrowser_dialogHint->setObjectName(QStringLiteral("txtBrowser_dialogHint"));
    txtBrowser_dialogHint->setReadOnly(true);
    txtBrowser_dialogHint->setHtml(tr(
        "<html><head/><body style=\" font-family:'MS Shell Dlg 2'; font-size:8pt;\"><p>The file is a group file containing "
        "a set of objects. The list below shows all objects of that file which are compatible with the feature class you "
        "have specified as target.</p><p><br/></p><p><span style=\" font-weight:600;\">Please select the objects you want "
        "to upload!</span></p></body></html>"));
    lst_objects = new QListWidget(splitter);
    lst_objects->setObjectName(QStringLiteral("lst_objects"));
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Gives the list a stretch factor for the vertical space.
    policy.setVerticalStretch(2);
    lst_objects->setSizePolicy(policy);
    lst_objects->setSelectionMode(QAbstractItemView::ExtendedSelection);
    lst_objects->setSelectionRectVisible(true);
    splitter->addWidget(txtBrowser_dialogHint);
    splitter->addWidget(lst_objects);
    gridLayout->addWidget(splitter, 0, 0);
    lbl_hint = new QLabel(tr("Select Objects to upload!"), this);
    lbl_hint->setObjectName(QStringLiteral("lbl_hint"));
    lbl_hint->setWordWrap(true);
    gridLayout->addWidget(lbl_hint, 1, 0);
    ResizeHintBoxToContent();
}

// The item has no owner yet; the list widget takes it over when the caller adds it.
QListWidgetItem* ObjectSelectorWidget::ClientGeometryToItem(const Geometry::ClientGeometry& geometry) {
    return new QListWidgetItem(GeometryType2Icon(geometry.getGeometryType()), ToQString(geometry.getName()));
}

// Replaces the content. The given list is shared and not copied, so a later addObjectList appends
// to that same list. Row n of the widget must stay entry n of objectList, because getSelection
// pairs them by number.
void ObjectSelectorWidget::setObjectList(UploadGeometryListPtr list) {
    if (!list) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    objectList = std::move(list);
    lst_objects->clear();
    // A missing geometry still gets a blank item; skipping it would shift the rows after it
    // against objectList.
    for (const auto& [info, geometry] : *objectList)
        lst_objects->addItem(geometry ? ClientGeometryToItem(*geometry) : new QListWidgetItem());
    selectObjectIfOnlyOne();
}

void ObjectSelectorWidget::addObjectList(const UploadGeometryListPtr& list) {
    if (!list) throw exceptions::KYRRuntimeException("invalid pointer", 1);
    if (!objectList) objectList = boost::make_shared<UploadGeometryList>();
    // Appending to the list while walking it would invalidate the iteration. With the copy, a list
    // of two objects added to itself ends as four.
    const UploadGeometryList added = *list;  // the same list may be given again
    for (const auto& pair : added) {
        lst_objects->addItem(pair.second ? ClientGeometryToItem(*pair.second) : new QListWidgetItem());
        objectList->push_back(pair);
    }
    selectObjectIfOnlyOne();
}

// Returns the selected entries in list order as a new list, which is empty and not null when no
// objects were set or none is selected.
UploadGeometryListPtr ObjectSelectorWidget::getSelection() const {
    auto selection = boost::make_shared<UploadGeometryList>();
    if (!objectList) return selection;
    for (int row = 0; row < lst_objects->count(); ++row)
        if (lst_objects->item(row)->isSelected() && row < int(objectList->size())) selection->push_back((*objectList)[std::size_t(row)]);
    return selection;
}

// Counts the rows of the whole list, not those just added. It adds to the selection and clears
// nothing: an object selected while it was alone stays selected when a second one is added.
void ObjectSelectorWidget::selectObjectIfOnlyOne() {
    if (lst_objects->model()->rowCount() == 1)
        lst_objects->selectionModel()->select(lst_objects->model()->index(0, 0), QItemSelectionModel::Select);
}

void ObjectSelectorWidget::ResizeHintBoxToContent() {
    auto* document = txtBrowser_dialogHint->document();
    document->adjustSize();
    // The document's height is fractional, so 123.7 becomes 123. numeric_cast throws if the height
    // does not fit an int, where a plain cast would be undefined.
    const int height = boost::numeric_cast<int>(std::trunc(document->size().height()));
    txtBrowser_dialogHint->resize(txtBrowser_dialogHint->width(), height);
    const int listHeight = lst_objects->height() + 1;
    lst_objects->resize(lst_objects->width(), listHeight);
    // The splitter manages its children's geometry, so it must be given the heights as well; it
    // scales them to the space it has.
    splitter->setSizes({height, listHeight});
}

}  // namespace KYR::ClientGUI
