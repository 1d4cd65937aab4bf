/*
 * Turns log lines, exceptions and refusals into a FailureText: a sentence for the user, plus
 * technical details kept apart from it. Parsing rests on recognising call names and error codes at
 * the start of a line, and the refusal functions reuse that parser to decide whether a reason can
 * be shown as it is. Display goes through showRefusal(), which also replaces class ids by names.
 * Separately, a small mutex-guarded store lets one caller note a prepared text under its log line
 * and another take it out by the same line.
 */
#include "kyr_gui/frame/failure_text.h"

#include "kyr_gui/frame/catalog.h"
#include "kyr_gui/frame/display.h"
#include "kyr_gui/frame/prompter.h"
#include "kyr_gui/frame/task_report.h"

#include <QAbstractButton>
#include <QAction>
#include <QCoreApplication>
#include <QMenu>
#include <QRegularExpression>
#include <QWidget>

#include <deque>
#include <mutex>
#include <utility>

namespace KYR::ClientGUI {

namespace {

QString tr(const char* text) { return QCoreApplication::translate("FailureText", text); }

/// The first letter upper case: the words open a sentence.
QString sentence(QString words) {
    if (!words.isEmpty()) words[0] = words[0].toUpper();
    return words;
}

/// A call's name before its text ("CreateDiVaPropertyDesc: ...", "ListAllTablesEx: ..."), the
/// library's error code ("KYRERR-000001: ..."), or a class member ("FeatureDescModel::fetch(): ...").
/// A name is a word with a capital inside it, an underscore or a scope ("Warning: ..." is no name).
/// The length of the technical opening of `line` (0: none).
qsizetype technicalOpening(const QString& line) {
    // Codes need their own pattern because the '-' in them is not allowed in a name.
    // "KYRERR-000001: x" gives 15.
    static const QRegularExpression code(QStringLiteral("^KYRERR-\\d{6}: "));
    static const QRegularExpression name(QStringLiteral("^([A-Za-z_][A-Za-z0-9_]*(::[A-Za-z0-9_~]+)*)(\\(\\))?: "));
    static const QRegularExpression callLike(QStringLiteral("[a-z0-9][A-Z]|_|::"));
    if (const auto match = code.match(line); match.hasMatch()) return match.capturedLength();
    const auto match = name.match(line);
    // The pattern for names alone would also accept ordinary words, so the captured name must look
    // like a call too. "FeatureDescModel::fetch(): x" passes on the "eD" and gives 27,
    // parentheses, colon and space included; "Warning: x" gives 0.
    return match.hasMatch() && callLike.match(match.captured(1)).hasMatch() ? match.capturedLength() : 0;
}

bool isTechnical(const QString& line) { return technicalOpening(line) > 0; }

// A prepared text, keyed by the exact line that was logged.
struct Noted {
    std::string logged;
    FailureText text;
};
std::mutex g_notedMutex;
std::deque<Noted> g_noted;
// Notes that nobody takes would otherwise pile up; the ninth one pushes out the oldest.
constexpr std::size_t kNotedKept = 8;

}  // namespace

// The match is exact, and a list without an entry here keeps its own name. The words are looked up
// in the translation context "QtClientMainWindow", not in the one tr() uses in this file.
QString loadedListWords(const std::string& list) {
    static const std::pair<const char*, const char*> kNames[] = {
        {"SRS list", "the coordinate systems"},        {"List of usable tables", "the data tables"},
        {"ProVaModel", "the property descriptions"},   {"AccessibleOwnerList", "the owners"},
        {"CompleteOwnerList", "the owners"},           {"AccessLevels", "the access levels"},
        {"Groups", "your groups"},                     {"FeatureDescModel", "the feature classes"},
        {"DiVaModel", "the models"},                   {"ColorMapModel", "the colour maps"},
        {"Color Scheme list", "the colour schemes"},
    };
    for (const auto& [name, words] : kNames)
        if (list == name) return QCoreApplication::translate("QtClientMainWindow", words);
    return ToQString(list);
}

// The forms are tried from the most specific to the least, and the first that fits decides. A line
// that fits none becomes the text itself with empty details, which isTechnicalReason() relies on.
FailureText failureTextOfLogLine(const QString& line) {
    // A task's failure names the task by its label (the task logs "Task " before its identifier,
    // "Task id=<n> label=<label>").
    static const QRegularExpression taskFailed(QStringLiteral("^(?:Task )?Task id=\\d+ label=(.*) reported an error: (.*)$"),
                                               QRegularExpression::DotMatchesEverythingOption);
    if (const auto match = taskFailed.match(line); match.hasMatch())
        return {tr("\u201c%1\u201d could not be completed.").arg(match.captured(1).trimmed()), match.captured(2)};
    static const QRegularExpression callbackFailed(QStringLiteral("^Callback from task \\d+ reported an error: (.*)$"),
                                                   QRegularExpression::DotMatchesEverythingOption);
    if (const auto match = callbackFailed.match(line); match.hasMatch())
        return {tr("A task could not be completed."), match.captured(1)};
    for (const QString& marker : {QStringLiteral(". Detailed message: "), QStringLiteral(". Message: ")}) {
        const int at = line.indexOf(marker);
        if (at < 0) continue;
        const QString what = line.left(at);
        const QString why = line.mid(at + marker.size());
        static const QString notLoaded = QStringLiteral(" not loaded");
        // "Groups not loaded. Message: timeout" becomes "Your groups could not be loaded." with
        // the details "timeout". The capital is set after the insertion, because the list's words
        // start in lower case.
        if (what.endsWith(notLoaded))
            return {sentence(tr("%1 could not be loaded.").arg(loadedListWords(ToStdString(what.chopped(notLoaded.size()))))),
                    why};
        // The whole line goes into the details here, so the call's name is not lost along with the
        // part before the marker.
        if (isTechnical(what)) return {tr("A request to KYR Storage failed."), line};
        return {what + QLatin1Char('.'), why};
    }
    if (isTechnical(line)) return {tr("A request to KYR Storage failed."), line};
    return {line, QString()};
}

// Describes what the user operated, from the receiver of the event. An open menu is asked for its
// active action first; a button without text, such as one with only an icon, is known by its
// tooltip. Empty when neither a control nor a window title is found.
QString actedOn(QObject* receiver) {
    QString control;
    QWidget* widget = qobject_cast<QWidget*>(receiver);
    if (auto* menu = qobject_cast<QMenu*>(receiver); menu && menu->activeAction()) {
        control = menu->activeAction()->text();
    } else if (auto* action = qobject_cast<QAction*>(receiver)) {
        control = action->text();
        widget = action->parentWidget();
    } else if (auto* button = qobject_cast<QAbstractButton*>(receiver)) {
        control = button->text().isEmpty() ? button->toolTip() : button->text();
    }
    // Drops the mnemonic marker, so "&Save" reads "Save".
    control.remove(QLatin1Char('&'));
    control = control.trimmed();
    const QString window = widget ? widget->window()->windowTitle().trimmed() : QString();
    // Both values go in through one arg() call, so a "%2" inside the control's text is not taken
    // for the place of the window title.
    if (!control.isEmpty() && !window.isEmpty()) return tr("\u201c%1\u201d in \u201c%2\u201d").arg(control, window);
    if (!control.isEmpty()) return tr("\u201c%1\u201d").arg(control);
    if (!window.isEmpty()) return tr("An action in \u201c%1\u201d").arg(window);
    return QString();
}

FailureText failedActionText(QObject* receiver, const std::exception* e, const std::string& technical) {
    const QString action = actedOn(receiver);
    QString text = action.isEmpty() ? tr("The last action could not be completed") : tr("%1 could not be completed").arg(action);
    // "Other" stands for no known cause, also when there is no exception, and adds nothing to the
    // sentence.
    const std::string cause = e ? failureCause(*e) : std::string("Other");
    if (cause != "Other") text += QStringLiteral(" (%1)").arg(tr(cause.c_str()));
    return {text + QLatin1Char('.'), ToQString(technical)};
}

QString reasonInWords(const QString& reason) {
    QString words = reason;
    // A call may pass on the refusal of another one ("A: B: no write access").
    while (const qsizetype opening = technicalOpening(words)) words = words.mid(opening);
    // A reason made up of openings alone is returned unchanged rather than as an empty text.
    return words.trimmed().isEmpty() ? reason : words;
}

bool isTechnicalReason(const QString& reason) { return !failureTextOfLogLine(reason).details.isEmpty(); }

// `withReason` must hold a %1 for the reason. An empty reason gives `failed` alone, a readable one
// goes into the sentence, and a technical one moves to the details.
FailureText refusalText(const QString& failed, const QString& withReason, const QString& reason) {
    if (reason.trimmed().isEmpty()) return {failed, QString()};
    if (!isTechnicalReason(reason)) return {withReason.arg(reason), QString()};
    return {failed, reason};
}

FailureText refusalText(const QString& failed, const QString& withReason, const std::exception& e) {
    FailureText text = refusalText(failed, withReason, ToQString(e.what()));
    const std::string cause = failureCause(e);
    // The cause is added only when the reason went to the details; otherwise the sentence already
    // carries the reason.
    if (!text.details.isEmpty() && cause != "Other") text.text += QStringLiteral("\n\n%1.").arg(tr(cause.c_str()));
    return text;
}

QString namingClasses(QString text) {
    // The server names a class by its id ("no write access to feature class 2"); the user knows
    // it by its name.
    static const QRegularExpression byId(QStringLiteral("\\bfeature class (\\d+)\\b"));
    // Texts without a class id leave before the catalog is asked.
    if (!text.contains(byId)) return text;
    KYR::ClientUtils::FeatureClassDescListPtr classes;
    try {
        classes = Catalog::getInstance()->getFeatureClasses();
    } catch (const std::exception&) {
        // Naming is a nicety: if the catalog fails, the message still appears, with its ids.
        return text;
    }
    if (!classes) return text;
    // The match positions refer to the original text, so the result is built beside it; replacing
    // in place would shift the later ones. Ids without a class in the list stay as they are.
    QString named;
    int from = 0;
    for (auto it = byId.globalMatch(text); it.hasNext();) {
        const auto match = it.next();
        named += text.mid(from, match.capturedStart() - from);
        QString replaced = match.captured(0);
        const long long id = match.captured(1).toLongLong();
        for (const auto& cls : *classes)
            if (cls && cls->getId() == id) replaced = tr("feature class %1").arg(ToQString(cls->getFullName()));
        named += replaced;
        from = match.capturedEnd();
    }
    return named + text.mid(from);
}

void showRefusal(QMessageBox::Icon icon, QWidget* parent, const QString& title, const FailureText& text) {
    askUser(icon, parent, title, namingClasses(text.text), QMessageBox::Ok, QMessageBox::NoButton, QString(),
            namingClasses(text.details));
}

void tellFailure(QWidget* parent, const QString& title, const QString& failed, const std::exception_ptr& error) {
    FailureText text{failed, QString()};
    try {
        // Rethrowing is the way to reach the exception behind the pointer. A null pointer skips
        // both handlers and leaves `failed` without details.
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        text = refusalText(failed, failed + QStringLiteral("\n\n%1"), e);
    } catch (...) {
        text = {failed, tr("Unexpected error")};
    }
    showRefusal(QMessageBox::Warning, parent, title, text);
}

void noteFailure(const std::string& logged, const FailureText& text) {
    std::lock_guard lock(g_notedMutex);
    g_noted.push_back({logged, text});
    if (g_noted.size() > kNotedKept) g_noted.pop_front();
}

// Taking removes the note, so a second call with the same line gets an empty FailureText, as does
// a line that was never noted or was pushed out.
FailureText takeNotedFailure(const QString& line) {
    const std::string wanted = ToStdString(line);
    std::lock_guard lock(g_notedMutex);
    // The latest note of the line is the one of its box; older ones of the same line (whose box
    // never showed) go with it.
    FailureText text;
    for (auto it = g_noted.rbegin(); it != g_noted.rend(); ++it)
        if (it->logged == wanted) {
            // Only the text is moved out; `logged` stays intact, so the erase below still finds
            // this entry.
            text = std::move(it->text);
            break;
        }
    std::erase_if(g_noted, [&](const Noted& noted) { return noted.logged == wanted; });
    return text;
}

}  // namespace KYR::ClientGUI
