/*
 * Shows the catalog's spatial reference systems in a table and lets the user filter, pick, create
 * and delete them. SRSTableWidget serves on its own, as the drop-down of SRSCombobox and as the
 * content of SRSTableDialog. m_list holds the full list and m_shown the filtered one; a hidden key
 * column ties table rows to their entries. KeyPressEater turns key presses into filter text.
 * Creating and deleting run as tasks and pass the new list to the catalog. The combo box holds a
 * single display entry, while its value lives in m_selected or m_custom.
 */
#include "kyr_gui/frame/srs_widgets.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/srs_creation.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/server_wait.h"
#include "kyr_gui/frame/task.h"
#include "kyr_gui/frame/task_report.h"

#include "kyr_api-3/console.h"
#include "kyr_api-3/exceptions.h"
#include "kyr_api-3/utils.h"

#include <QAction>
#include <QFrame>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QSizeGrip>
#include <QTableWidget>

#include <algorithm>
#include <charconv>
#include <memory>

namespace KYR::ClientGUI {

namespace ex = KYR::exceptions;
using Utils::Console;
using Geometry::SRS;

// Writes kind, id and definition separated by semicolons. The definition comes last and unescaped
// because it may contain semicolons itself; DecodeSRS() splits at the first two only.
std::string EncodeSRS(const SRS& srs) {
    return std::to_string(int(srs.kind)) + ";" + std::to_string(srs.id) + ";" + srs.definition;
}

// Reverses EncodeSRS(). In "k;17;a;b" the id is 17 and the definition "a;b". Anything malformed
// throws with the text in the message, so a returned SRS was read completely.
SRS DecodeSRS(const std::string& text) {
    auto bad = [&]() -> SRS { throw ex::KYRRuntimeException("Can not decode SRS text '" + text + "'.", 1); };
    const auto first = text.find(';');
    if (first == std::string::npos) return bad();
    const auto second = text.find(';', first + 1);
    if (second == std::string::npos) return bad();
    int kind = -1;
    Id id = 0;
    const char* begin = text.data();
    // The number must fill its whole field: "12x", " 12", an empty field and a value too large for
    // the type are all refused. Comparing r.ptr with the field's end catches trailing characters,
    // which from_chars alone accepts.
    if (auto r = std::from_chars(begin, begin + first, kind); r.ec != std::errc() || r.ptr != begin + first)
        return bad();
    if (auto r = std::from_chars(begin + first + 1, begin + second, id);
        r.ec != std::errc() || r.ptr != begin + second)
        return bad();
    // Checked before the cast, so the enum can't take a value outside its range.
    if (kind < SRS::None || kind > SRS::EsriWkt) return bad();
    SRS srs;
    srs.kind = SRS::Kind(kind);
    srs.id = id;
    // If nothing follows the second semicolon, substr() starts exactly at the end and gives an
    // empty definition rather than throwing.
    srs.definition = text.substr(second + 1);
    return srs;
}

// ---- KeyPressEater -------------------------------------------------------------------------------

KeyPressEater::KeyPressEater(QLineEdit* filterEdit, QObject* watched, QObject* parent)
    : QObject(parent), m_edit(filterEdit), m_watched(watched) {}

namespace {
// Keys such as the arrows bring no text, and Backspace or Tab bring a control character; neither
// counts as filter input.
bool beginsPrintable(const QString& text) { return !text.isEmpty() && text.at(0).isPrint(); }
}  // namespace

// Turns key presses on the filtered widgets into edits of the filter text. Typing "w", "g" sends
// "w" and then "wg", Backspace sends "w" again, Escape sends an empty text and a second Escape
// emits Close.
bool KeyPressEater::eventFilter(QObject* object, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const QString text = key->text();
        const QString current = m_edit->text();
        // With an empty filter, a key without printable text, such as an arrow, has the same
        // effect as Escape.
        if (key->key() == Qt::Key_Escape || (!beginsPrintable(text) && current.isEmpty())) {
            // Only Escape gets here with a filter present, since the other condition requires an
            // empty one. The first press therefore clears and the next one closes.
            if (!current.isEmpty()) {
                m_edit->setText(QString());
                emit Send(QString());
            } else {
                emit Close();
            }
            return true;
        }
        QString filter = current;
        if (key->key() == Qt::Key_Backspace && !filter.isEmpty()) {
            filter.chop(1);
            m_edit->setText(filter);
            emit Send(filter);
        }
        if (beginsPrintable(text)) {
            filter += text;
            m_edit->setText(filter);
            emit Send(filter);
            // Comes after Send, whose receiver shows the edit. From here on further keys go
            // straight to the line edit.
            m_edit->setFocus();
        }
        // Every key press is consumed, so the watched widget's own key handling, such as moving
        // between rows, doesn't run.
        return true;
    }
    // Leaving the table closes it, unless the filter edit is showing, because then the focus has
    // probably just moved there. Other widgets that share this filter don't close it when they
    // lose the focus.
    if (event->type() == QEvent::FocusOut && object == m_watched && m_edit->isHidden()) {
        emit Close();
        return true;
    }
    return QObject::eventFilter(object, event);
}

// ---- SRSTableWidget ------------------------------------------------------------------------------

namespace {
// One runner shared by all tables. Being a local static, it is constructed on first use and
// doesn't depend on the initialization order of other globals.
std::function<bool(QWidget*)>& scriptRunner() {
    static std::function<bool(QWidget*)> runner;
    return runner;
}
}  // namespace

// Supplies the function that runs the script dialog. Without one, or with an empty one,
// contextActions() doesn't offer the script entry and RunScript() does nothing.
void SRSTableWidget::setScriptDialogRunner(std::function<bool(QWidget*)> runner) {
    scriptRunner() = std::move(runner);
}

// Builds the table, the bar for choosing no SRS, the menu actions and the filter edit. The order
// matters: the key eater needs the edit, and setRunMode() at the end touches the size grip and the
// bar, so both must exist by then.
SRSTableWidget::SRSTableWidget(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("widget_srstable"));
    resize(859, 357);
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    tbl_srs = new QTableWidget(this);
    tbl_srs->setObjectName(QStringLiteral("tbl_srs"));
    tbl_srs->setColumnCount(3);
    auto header = [](const QString& text, bool bold) {
        auto* item = new QTableWidgetItem(text);
        if (bold) {
            QFont font = item->font();
            font.setBold(true);
            item->setFont(font);
        }
        return item;
    };
    tbl_srs->setHorizontalHeaderItem(0, header(tr("key"), false));
    tbl_srs->setHorizontalHeaderItem(1, header(tr("code"), true));
    tbl_srs->setHorizontalHeaderItem(2, header(tr("name"), false));
    tbl_srs->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tbl_srs->setAlternatingRowColors(true);
    tbl_srs->setSelectionMode(QAbstractItemView::SingleSelection);
    tbl_srs->setSelectionBehavior(QAbstractItemView::SelectRows);
    tbl_srs->setSortingEnabled(true);
    tbl_srs->horizontalHeader()->setHighlightSections(false);
    tbl_srs->horizontalHeader()->setStretchLastSection(true);
    tbl_srs->verticalHeader()->setVisible(false);
    grid->addWidget(tbl_srs, 0, 0);

    frame_setNone = new QFrame(this);
    frame_setNone->setObjectName(QStringLiteral("frame_setNone"));
    frame_setNone->setFrameShape(QFrame::StyledPanel);
    frame_setNone->setFrameShadow(QFrame::Raised);
    auto* noneLayout = new QGridLayout(frame_setNone);
    label_setNone = new QLabel(tr("Select no SRS:"), frame_setNone);
    btn_setNone = new QPushButton(tr("<None>"), frame_setNone);
    btn_setNone->setObjectName(QStringLiteral("btn_setNone"));
    noneLayout->addWidget(label_setNone, 0, 0);
    noneLayout->addWidget(btn_setNone, 0, 1);
    noneLayout->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 0, 2);
    grid->addWidget(frame_setNone, 1, 0);
    // Hidden but needed: it holds the id by which getData() and getRow() recognize a row after
    // sorting has moved it.
    tbl_srs->setColumnHidden(0, true);

    createActions();
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this, &SRSTableWidget::showContextMenu);

    m_sizeGrip = new QSizeGrip(frame_setNone);
    noneLayout->addWidget(m_sizeGrip, 1, 0, 1, 3, Qt::AlignBottom | Qt::AlignRight);
    // A child of the table and in no layout, so it floats over the rows; resizeEvent() places it.
    edt_filter = new QLineEdit(tbl_srs);
    edt_filter->setObjectName(QStringLiteral("edt_filter"));
    edt_filter->setAlignment(Qt::AlignRight);
    edt_filter->hide();
    // Needed besides the eater's Send: once the edit has the focus, typed text goes to it directly
    // and only textChanged reports it.
    connect(edt_filter, &QLineEdit::textChanged, this, &SRSTableWidget::filter);
    connect(edt_filter, &QLineEdit::editingFinished, this, &SRSTableWidget::hideFilterEdit);

    m_eater = new KeyPressEater(edt_filter, tbl_srs, tbl_srs);
    tbl_srs->installEventFilter(m_eater);
    connect(m_eater, &KeyPressEater::Send, this, &SRSTableWidget::filter);
    connect(m_eater, &KeyPressEater::Close, this, &SRSTableWidget::CloseWidget);

    // Registered under both spellings, because queued connections look the type up by the name in
    // the signal's signature.
    qRegisterMetaType<Geometry::SRSItemDesc>("Geometry::SRSItemDesc");
    qRegisterMetaType<Geometry::SRSItemDesc>("KYR::Geometry::SRSItemDesc");
    connect(tbl_srs, &QTableWidget::cellDoubleClicked, this, &SRSTableWidget::sendSelection);
    connect(btn_setNone, &QPushButton::clicked, this, &SRSTableWidget::UserSelectedUnset);
    setRunMode(Management);
}

void SRSTableWidget::createActions() {
    m_actCreate = new QAction(QIcon(QStringLiteral(":/images/resources/world_add.png")), tr("Create SRS ..."), this);
    m_actDelete =
        new QAction(QIcon(QStringLiteral(":/images/resources/world_delete.png")), tr("Delete selected SRS"), this);
    m_actScript = new QAction(QIcon(QStringLiteral(":/images/resources/script.png")), tr("Run script ..."), this);
    // The lambda drops the checked flag of triggered, so CreateSRS() runs with its default
    // arguments and opens an empty form.
    connect(m_actCreate, &QAction::triggered, this, [this] { CreateSRS(); });
    connect(m_actDelete, &QAction::triggered, this, &SRSTableWidget::DeleteSRS);
    connect(m_actScript, &QAction::triggered, this, &SRSTableWidget::RunScript);
}

// Chooser mode shows the bar for choosing no SRS and the size grip; Management hides them and
// enables the context menu. A call resets what showSetNoneButton() set, so call that one
// afterwards.
void SRSTableWidget::setRunMode(Mode mode) {
    m_mode = mode;
    const bool chooser = mode == Chooser;
    m_sizeGrip->setVisible(chooser);
    frame_setNone->setVisible(chooser);
}

void SRSTableWidget::showSetNoneButton(bool show) { frame_setNone->setVisible(show); }

// Lets keys pressed in another widget filter this table, as the combo box needs while its popup is
// open. Undo it with uninstallKeyEaterForFiltering().
void SRSTableWidget::installKeyEaterForFiltering(QWidget* widget) {
    if (widget) widget->installEventFilter(m_eater);
}

void SRSTableWidget::uninstallKeyEaterForFiltering(QWidget* widget) {
    if (widget) widget->removeEventFilter(m_eater);
}

// Makes the list the new base and shows it complete, dropping the filtered result. A null list is
// ignored and the table keeps its content.
void SRSTableWidget::setSRSList(Geometry::SRSItemDescListPtr list) {
    if (!list) return;
    m_list = list;
    m_shown = list;
    m_filtered = false;
    refreshFromModel(m_list);
}

void SRSTableWidget::setGlobalSRSList() { setSRSList(Catalog::getInstance()->getSrsList()); }

void SRSTableWidget::UpdateFromCatalog() { setGlobalSRSList(); }

// Rebuilds the table from a list without touching m_list or m_shown. A null list gives an empty
// table, and null entries are skipped.
void SRSTableWidget::refreshFromModel(Geometry::SRSItemDescListPtr list) {
    const Qt::CaseSensitivity sensitivity = Catalog::getInstance()->getSortCaseSensitivity();
    std::vector<Geometry::SRSItemDescPtr> rows;
    if (list) {
        for (const auto& item : *list)
            if (item) rows.push_back(item);
    }
    // Puts the rows in by id, so entries with equal names start out in id order before the sort by
    // name below. Only the pointers are sorted; the shared list keeps its order.
    std::stable_sort(rows.begin(), rows.end(), [](const auto& a, const auto& b) { return a->id < b->id; });
    // Must be off while filling: otherwise setItem() on the sort column could move the row at
    // once, and its remaining cells would land in another row.
    tbl_srs->setSortingEnabled(false);
    tbl_srs->clearContents();
    tbl_srs->setRowCount(int(rows.size()));
    auto cell = [sensitivity](const QString& text) {
        auto* item = new TableWidgetItemCaseSensitivity(text);
        item->setCaseSensitivity(sensitivity);
        return item;
    };
    for (int row = 0; row < int(rows.size()); ++row) {
        const auto& item = *rows[std::size_t(row)];
        tbl_srs->setItem(row, 0, cell(QString::number(item.id)));
        tbl_srs->setItem(row, 1, cell(QStringLiteral("%1:%2").arg(ToQString(item.codeType), ToQString(item.codeValue))));
        tbl_srs->setItem(row, 2, cell(ToQString(item.name)));
    }
    tbl_srs->setSortingEnabled(true);
    // Each refresh returns to ascending names, whatever column the user had sorted by.
    tbl_srs->sortItems(2, Qt::AscendingOrder);
}

// Chooses the search by content: "4326" looks for a code, "wgs" for a name. A number too large for
// int, such as "99999999999", is searched as a name. An empty text restores the full list.
void SRSTableWidget::filter(const QString& text) {
    if (!m_list) return;
    if (text.isEmpty()) {
        m_filtered = false;
        edt_filter->hide();
        m_shown = m_list;
        refreshFromModel(m_list);
        return;
    }
    m_filtered = true;
    edt_filter->show();
    bool isNumber = false;
    const int code = text.toInt(&isNumber, 10);
    if (isNumber) {
        // The code is written anew from the parsed number, so "04326" searches for "4326".
        m_shown = m_list->getListByCode(std::to_string(code));
    } else {
        m_shown = m_list->getByName(ToStdString(text));
    }
    refreshFromModel(m_shown);
}

// Runs when editing finishes, by Enter or loss of focus. The filter itself stays: the table keeps
// m_shown and the edit keeps its text, so after "wgs" a typed "8" in the table continues with
// "wgs8".
void SRSTableWidget::hideFilterEdit() { edt_filter->hide(); }

void SRSTableWidget::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int width = 200, height = 15;
    // Keeps the edit in the upper right corner below the header, 5 pixels from the edge. In a
    // table 859 wide it starts at 859 - 200 - 5 = 654.
    edt_filter->setGeometry(tbl_srs->width() - width - 5, tbl_srs->horizontalHeader()->height() + 5, width, height);
}

// Goes from the row to the hidden id and from there to the list entry, because after sorting a row
// number says nothing about the list position. Returns a copy; throws for a bad row or an id the
// list doesn't hold.
Geometry::SRSItemDesc SRSTableWidget::getData(int row) {
    if (row < 0 || row >= tbl_srs->rowCount() || !tbl_srs->item(row, 0)) {
        throw ex::KYRRuntimeException("row out of bounds.", 1);
    }
    const Id id = tbl_srs->item(row, 0)->text().toLongLong();
    // While filtering, the rows come from m_shown, so the lookup goes there too.
    const auto& list = m_filtered ? m_shown : m_list;
    auto item = list ? list->getByKey(id) : Geometry::SRSItemDescPtr();
    if (!item) throw ex::KYRRuntimeException("row out of bounds.", 1);
    return *item;
}

// Gives a new copy of the current entry, or null if no row is current. The copy stays valid when
// the table is refilled.
Geometry::SRSItemDescPtr SRSTableWidget::getCurrent() {
    const int row = tbl_srs->currentRow();
    if (row < 0 || row >= tbl_srs->rowCount()) return {};
    return Geometry::SRSItemDescPtr(new Geometry::SRSItemDesc(getData(row)));
}

// Searches the visible rows by id. An entry that is absent or filtered out gives -1, which
// selectRow() ignores.
int SRSTableWidget::getRow(const long& id) {
    for (int row = 0; row < tbl_srs->rowCount(); ++row) {
        if (auto* item = tbl_srs->item(row, 0); item && item->text().toLongLong() == id) return row;
    }
    return -1;
}

int SRSTableWidget::getRow(const Geometry::SRSItemDesc& desc) { return getRow(long(desc.id)); }

void SRSTableWidget::selectRow(int row) {
    if (row < 0 || row >= tbl_srs->rowCount()) return;
    tbl_srs->setFocus();
    // Column 1, since column 0 is hidden. The current cell has to be set as well as the selection,
    // because getCurrent() and DeleteSRS() go by currentRow().
    tbl_srs->setCurrentCell(row, 1);
    tbl_srs->selectRow(row);
}

// A slot called from Qt's event handling, so a getData() error is logged here instead of passing
// through Qt.
void SRSTableWidget::sendSelection(int row, int /*column*/) {
    try {
        emit UserSelected(getData(row));
    } catch (const std::exception& e) {
        Console::SendError(std::string("Selection problem. ") + e.what());
    }
}

// Worked out anew each time the menu opens, so the entries match the present selection, connection
// and debug setting. Empty in Chooser mode.
QList<QAction*> SRSTableWidget::contextActions() {
    QList<QAction*> actions;
    if (m_mode != Management) return actions;
    m_actDelete->setEnabled(!m_deleting && tbl_srs->currentRow() >= 0 && tbl_srs->currentRow() < tbl_srs->rowCount());
    actions << m_actCreate << m_actDelete;
    // Scripts run only where a script dialog is built, the user asked for debug messages and the
    // connection runs scripts.
    if (Console::IsLoggingDebugMessages() && scriptRunner()) {
        KYR::ClientUtils::NetworkPtr connection;
        // Without a connection the script entry is just left out; the rest of the menu still
        // opens.
        try {
            connection = Catalog::getInstance()->getMainConnection();
        } catch (const std::exception&) {
        }
        if (connection && connection->offers("ExecuteScript")) actions << m_actScript;
    }
    return actions;
}

void SRSTableWidget::showContextMenu(const QPoint& pos) {
    if (m_mode != Management) return;
    QMenu menu(this);
    menu.addActions(contextActions());
    menu.exec(mapToGlobal(pos));
}

// Opens the form and starts the job that registers the SRS. From the menu all arguments are at
// their defaults and the form is empty. After a failure the job's handler calls it again with the
// old input and the message, and this repeats until the insert succeeds or the user cancels.
void SRSTableWidget::CreateSRS(Geometry::SRSPtr srsp, std::string label, std::string codeType, std::string codeValue,
                               std::string errorMessage) {
    AddSRSDialog dialog(this);
    if (srsp) {
        if (!errorMessage.empty()) {
            askUser(QMessageBox::Critical, this, tr("Insert failed"),
                    tr("Inserting SRS failed. \n") + ToQString(errorMessage));
        }
        auto* content = dialog.mainwidget();
        content->setSRS(srsp);
        content->setLabel(label);
        content->setCodeType(codeType);
        content->setCodeValue(codeValue);
    }
    if (execDialog(dialog) != QDialog::Accepted) return;
    auto* content = dialog.mainwidget();
    auto* catalog = Catalog::getInstance();
    auto* job = new CreateSRSAsync(catalog->getConnectionPool());
    // Parsed a second time here; AddSRSDialog::accept() let the dialog close only after the same
    // call had succeeded.
    job->m_srs = content->getSRS();
    job->m_label = content->getLabel();
    job->m_codeType = content->getCodeType();
    job->m_codeValue = content->getCodeValue();
    job->SetupSlots(catalog->getAsyncTaskReceiver());
    // Bound to this table: if it is destroyed while the job runs, the connection goes with it and
    // no form opens.
    connect(job, &CreateSRSAsync::CreationFailed, this,
            [this](Geometry::SRSPtr srs, std::string l, std::string t, std::string v, std::string m) {
                CreateSRS(std::move(srs), std::move(l), std::move(t), std::move(v), std::move(m));
            });
    // Bound to the catalog, so the new list arrives even if this table is gone. The holder is
    // captured by value and outlives the job. It is unset if the insert or the listing failed, and
    // the catalog then keeps its list.
    connect(job, &AsyncConnection::Finished, catalog, [catalog, listed = job->m_listed] {
        if (*listed) catalog->setSrsList(*listed);
    });
    TaskManager::getInstance()->RunAsyncConnection(job, tr("Creating SRS ..."), true, false, false, 0,
                                                   [](const boost::any&) {});
}

void SRSTableWidget::DeleteSRS() {
    const int row = tbl_srs->currentRow();
    if (row < 0 || row >= tbl_srs->rowCount()) return;
    // Copied before the question is asked, because the table may be refilled or its selection
    // moved by the time the user answers.
    const Geometry::SRSItemDesc srs = getData(row);
    if (askUser(QMessageBox::Warning, this, tr("Confirm deleting"),
                tr("Are you sure to delete SRS \"%1\"?").arg(ToQString(srs.name)), QMessageBox::Yes | QMessageBox::No) !=
        QMessageBox::Yes) {
        return;
    }
    // Deleted as a task (Stop on its row), with the entry disabled until the answer; the list that
    // follows is read in the same task and shown once it comes.
    auto connection = Catalog::getInstance()->getMainConnection();
    Utils::checkPointer(connection);
    // Shared by the two functions below: the first fills it during the server call, the second
    // reads it when the answer is in.
    auto listed = std::make_shared<Geometry::SRSItemDescListPtr>();
    // contextActions() reads this flag, so reopening the menu doesn't enable the entry during a
    // running deletion.
    m_deleting = true;
    m_actDelete->setEnabled(false);
    // The first function does the server work and captures copies instead of the widget; only the
    // second, which takes the answer, touches the table.
    callServerThen(
        this, tr("Deleting the SRS %1").arg(ToQString(srs.name)),
        [connection, srs, listed] {
            connection->DeleteSRS(srs);
            // Caught separately, so a failed listing after a successful deletion isn't shown as a
            // refused deletion.
            try {
                *listed = connection->ListAllSRS();
            } catch (const std::exception& e) {
                Console::SendError(std::string("Error while resetting SRS list. Message: ") + e.what());
            }
        },
        [this, listed](const ServerAnswer& answer) {
            // Reset before the outcome is looked at, or a stopped or refused deletion would leave
            // the entry disabled.
            m_deleting = false;
            m_actDelete->setEnabled(true);
            // After a stop nothing is shown and the list stays as it is, although the server may
            // already have deleted the SRS.
            if (answer.stopped) return;
            if (answer.error) {
                showDeleteRefusal(answer.error);
                return;
            }
            if (*listed) Catalog::getInstance()->setSrsList(*listed);
        });
}

// Rethrows the stored exception to choose the message by its type. The in-use case stands first
// because handlers are tried in order; it lists the feature classes concerned, one per line, in
// the details.
void SRSTableWidget::showDeleteRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ex::SRSStillInUseException& e) {
        QString details = tr("The current SRS is used by:");
        for (const auto& name : e.featureClassNames) details += QStringLiteral("\n") + ToQString(name);
        askUser(QMessageBox::Critical, this, tr("Can not delete SRS"),
                tr("The SRS you are deleting is still in use by some feature classes.\nSee below which classes using "
                   "this current SRS.\nUnset or change the SRS in this classes in order to delete this SRS!"),
                QMessageBox::Ok, QMessageBox::NoButton, QString(), details);
    } catch (const std::exception& e) {
        askUser(QMessageBox::Critical, this, tr("Can not delete SRS"), tr("The SRS could not be deleted."), QMessageBox::Ok,
                QMessageBox::NoButton, QString(), ToQString(e.what()));
    } catch (...) {
        askUser(QMessageBox::Critical, this, tr("Can not delete SRS"), tr("The SRS could not be deleted."));
    }
}

void SRSTableWidget::RunScript() {
    auto& runner = scriptRunner();
    if (!runner) return;
    // A script may change the stored SRS, so the catalog's list is reset, but only if the runner
    // returns true.
    if (runner(this)) Catalog::getInstance()->resetGlobalSRSList();
}

// ---- SRSCombobox ---------------------------------------------------------------------------------

SRSCombobox::SRSCombobox(QWidget* parent) : QComboBox(parent) {
    m_popup = new SRSTableWidget(this);
    // These flags make the child a frameless window of its own, so the table can extend beyond the
    // combo box.
    m_popup->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint);
    // Keys that reach the combo box filter the table, so the user can type without clicking into
    // the popup.
    m_popup->installKeyEaterForFiltering(this);
    m_popup->hide();
    m_popup->setRunMode(SRSTableWidget::Chooser);
    unset();
    connect(m_popup, &SRSTableWidget::UserSelected, this, [this](const Geometry::SRSItemDesc& desc) {
        hidePopup();
        selectItem(desc);
    });
    connect(m_popup, &SRSTableWidget::UserSelectedUnset, this, [this] {
        unset();
        hidePopup();
    });
    connect(m_popup, &SRSTableWidget::CloseWidget, this, &SRSCombobox::hidePopup);
    // As in any drop-down list one click on a row chooses it (the double click still does).
    connect(m_popup->table(), &QTableWidget::cellClicked, m_popup, &SRSTableWidget::sendSelection);
}

// Places a popup of 500 by 400, preferably below the box and aligned with its left edge. On a 1920
// by 1080 screen a 200 by 25 box at (100, 100) gives (100, 125). At (1700, 900) neither direction
// fits, so it opens above at 900 - 400 = 500 and right-aligned at 1700 + 200 - 500 = 1400.
QRect SRSComboboxPopupGeometry(const QRect& box, const QSize& screen) {
    const int x = box.x(), y = box.y(), w = box.width(), h = box.height();
    int top = 0, height = 400, left = 0, width = 500;
    if (y + h + 400 <= screen.height()) {
        top = y + h;
    } else if (y - 400 >= 0) {
        top = y - 400;
    } else {
        top = 0;
        // Neither below nor above has 400 pixels: the popup starts at the top of the screen and
        // shrinks to the space above the box. With y = 380 it is 380 high and doesn't cover the
        // box.
        height = y;
    }
    if (x + w + 500 <= screen.width()) {
        left = x;
    } else if (x + w - 500 >= 0) {
        left = x + w - 500;
    } else {
        left = 0;
        // The same for the width: the popup runs from the left screen edge to the box's right
        // edge.
        width = x + w;
    }
    return QRect(left, top, width, height);
}

// Replaces the built-in list with the table; the base implementation isn't called. A second call
// while the table is open closes it.
void SRSCombobox::showPopup() {
    if (m_popup->isVisible()) {
        hidePopup();
        return;
    }
    const QPoint corner = mapToGlobal(QPoint(0, 0));
    QScreen* shown = screen() ? screen() : QGuiApplication::primaryScreen();
    const QSize screenSize = shown ? shown->size() : QSize(1920, 1080);
    m_popup->setGeometry(SRSComboboxPopupGeometry(QRect(corner, size()), screenSize));
    m_popup->show();
    if (auto* frame = findChild<QFrame*>()) {
        // The first frame found may belong to the table popup, which must keep its size; any other
        // one is shrunk to nothing.
        if (!m_popup->isAncestorOf(frame)) frame->resize(0, 0);
    }
}

void SRSCombobox::hidePopup() {
    m_popup->hide();
    QComboBox::hidePopup();
}

void SRSCombobox::setSRSList(Geometry::SRSItemDescListPtr list) {
    if (list) m_popup->setSRSList(list);
}

void SRSCombobox::setGlobalSRSList() { m_popup->setSRSList(Catalog::getInstance()->getSrsList()); }

// The entry can be a custom SRS's whole definition (the WKT text of a file's .prj runs to
// hundreds of characters): the box asks for no more than the width of a long registered name
// instead of growing to its text, which pushed the forms around it (the upload wizard's SRS row)
// thousands of pixels past the window. The whole text stays readable in the tooltip.
static int srsComboboxWidthCap(const QFontMetrics& metrics) { return 60 * metrics.averageCharWidth(); }

// Only limits the width: shorter texts keep their natural size. With an average character width of
// 7 pixels the limit is 420.
QSize SRSCombobox::sizeHint() const {
    QSize size = QComboBox::sizeHint();
    size.setWidth(std::min(size.width(), srsComboboxWidthCap(fontMetrics())));
    return size;
}

// Needs the same limit, since layouts take the smallest width from here and a long text would
// still widen the form.
QSize SRSCombobox::minimumSizeHint() const {
    QSize size = QComboBox::minimumSizeHint();
    size.setWidth(std::min(size.width(), srsComboboxWidthCap(fontMetrics())));
    return size;
}

// Keeps the box at exactly one entry, which is display only. Replacing it emits index changes, so
// callers set m_selected and m_custom first; listeners that ask getCurrentSRS() then get the new
// value.
void SRSCombobox::showEntry(const QString& text) {
    clear();
    addItem(text);
    setCurrentIndex(0);
    setToolTip(text);
}

void SRSCombobox::selectItem(const Geometry::SRSItemDesc& desc) {
    m_selected.reset(new Geometry::SRSItemDesc(desc));
    m_custom.reset();
    showEntry(RenderSRSItem(desc));
}

// Looks the id up in the catalog's list. An unknown id unsets the box instead of throwing; a list
// that can't be fetched throws.
void SRSCombobox::selectItem(const long& id) {
    Geometry::SRSItemDescListPtr list;
    try {
        list = Catalog::getInstance()->getSrsList();
    } catch (const ex::KYRRuntimeException&) {
        throw ex::KYRRuntimeException("Can not set item by id. Global Catalog SRS list is not initialized.", 1);
    }
    auto item = list->getByKey(id);
    if (!item) {
        unset();
        return;
    }
    selectItem(*item);
}

void SRSCombobox::setItem(Geometry::SRSPtr srs) {
    if (!srs || srs->getType() == Geometry::SRS::None) {
        unset();
        return;
    }
    if (srs->getType() == Geometry::SRS::Reference) {
        selectItem(long(srs->id));
        return;
    }
    m_custom = srs;
    showEntry(ToQString(srs->ToString()));
}

// A custom SRS comes first and is returned as the same shared object. A table entry is returned as
// a new reference to it, and null means that none is chosen.
Geometry::SRSPtr SRSCombobox::getCurrentSRS() const {
    if (m_custom) return m_custom;
    if (m_selected) return Geometry::SRS::FromRef(m_selected->getRef());
    return {};
}

void SRSCombobox::unset() {
    m_selected.reset();
    m_custom.reset();
    showEntry(tr("<none>"));
}

// Changes the shown text and tooltip only; getCurrentSRS() still returns the earlier value.
// clearDisplayedText() takes the text back.
void SRSCombobox::displayText(const QString& text) {
    setItemText(currentIndex() < 0 ? 0 : currentIndex(), text);
    setToolTip(text);
}

void SRSCombobox::clearDisplayedText() {
    if (m_selected) {
        // The copy is needed: selectItem() replaces m_selected and then still reads its argument,
        // which would otherwise refer to the object just deleted.
        const auto selected = *m_selected;
        selectItem(selected);
    } else {
        unset();
    }
}

// ---- SRSTableDialog ------------------------------------------------------------------------------

SRSTableDialog::SRSTableDialog(QWidget* parent) : KYRDialog(parent, DefaultButtons, true) {
    setWindowTitle(tr("List of SRS"));
    m_table = new SRSTableWidget(this);
    SetContentWidget(m_table);
    m_table->installKeyEaterForFiltering(this);
    // A double click on a row is enough to accept the dialog.
    connect(m_table, &SRSTableWidget::UserSelected, this, [this] { accept(); });
}

void SRSTableDialog::accept() { QDialog::done(QDialog::Accepted); }
void SRSTableDialog::reject() { QDialog::done(QDialog::Rejected); }

// An id that isn't shown gives row -1, and the selection stays as it is.
void SRSTableDialog::setselectedSRS(const long& id) { m_table->selectRow(m_table->getRow(id)); }
void SRSTableDialog::setselectedSRS(const Geometry::SRSItemDesc& desc) { m_table->selectRow(m_table->getRow(desc)); }

}  // namespace KYR::ClientGUI
