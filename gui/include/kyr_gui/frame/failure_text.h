#pragma once
// The words of a box that tells of a failure: the first line says what failed in the words of
// the window (the action, the list, the control and its window), the technical text of the
// library or the transport goes under "Show Details".

#include <QMessageBox>
#include <QString>

#include <exception>
#include <string>

class QObject;

namespace KYR::ClientGUI {

/// A box's text and the technical text under its "Show Details" (empty: nothing to detail).
struct FailureText {
    QString text;
    QString details;
};

/// The box of a logged line. "<what>. Message: <why>" and "<what>. Detailed message: <why>" say
/// <what> (the lists a connection loads by what they hold: "The property descriptions could not be
/// loaded."); a technical line alone (a call's name before its text, or the library's error code)
/// says that a request to KYR Storage failed; a task's failure names the task by its label; <why>
/// or the technical line goes to the details. A line of the window's own words stays as it is.
FailureText failureTextOfLogLine(const QString& line);

/// The words of a list the connection loads, by its name in the log ("ProVaModel" -> "the
/// property descriptions"); the name itself when it has none.
QString loadedListWords(const std::string& list);

/// What the user acted on when `receiver` got the event whose handler failed: the button or entry
/// and the window it belongs to ("\u201cAdd\u201d in \u201cManage property descriptions\u201d"),
/// empty when nothing names it.
QString actedOn(QObject* receiver);

/// The box of a failure that left an event handler: what the user acted on could not be done, and
/// the kind of refusal where the library names one; `technical` under the details.
FailureText failedActionText(QObject* receiver, const std::exception* e, const std::string& technical);

/// The box of a refused request: a reason in the window's own words (a checked input, "Please
/// enter a class name!") is shown in `withReason` (a text with %1) as it was; a technical reason (a
/// call's name before its text, the library's error code) leaves `failed`, the window's words of what
/// failed, as the text and goes under the details. An empty reason leaves `failed` alone.
FailureText refusalText(const QString& failed, const QString& withReason, const QString& reason);
/// As above for a caught exception; a technical refusal also names its kind where the library names
/// one ("Permission denied").
FailureText refusalText(const QString& failed, const QString& withReason, const std::exception& e);
/// Whether `reason` is technical text that belongs under a box's details.
bool isTechnicalReason(const QString& reason);
/// `reason` without the call's name or the library's error code it opens with
/// ("CreateFeatureClass: no write access" -> "no write access"); other text stays as it is.
QString reasonInWords(const QString& reason);
/// `text` with each feature class the server names by its id ("feature class 2") named by its
/// full name, where the catalog lists it.
QString namingClasses(QString text);
/// Shows `text` in a box with an Ok button, its details under "Show Details"; classes are named
/// by name (`namingClasses`).
void showRefusal(QMessageBox::Icon icon, QWidget* parent, const QString& title, const FailureText& text);

/// Tells in a warning box titled `title` that `failed` (the window's words of what could not be
/// done) failed for the reason `error` carries: a reason in words under the text, a technical one
/// (with its kind, such as "Permission denied") under the details.
void tellFailure(QWidget* parent, const QString& title, const QString& failed, const std::exception_ptr& error);

/// Keeps `text` as the box of the line `logged`, which the event dispatch logs for a failed action:
/// the box logger shows it in place of the line (`takeNotedFailure`). Only the latest few are kept.
void noteFailure(const std::string& logged, const FailureText& text);
/// The box noted last for `line`, given once; nothing (an empty text) when none is noted.
FailureText takeNotedFailure(const QString& line);

}  // namespace KYR::ClientGUI
