#pragma once
// The words of a box that tells of a failure: the first line says what failed in the words of
// the window (the action, the list, the control and its window), the technical text of the
// library or the transport goes under "Show Details".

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

/// Keeps `text` as the box of the line `logged`, which the event dispatch logs for a failed action:
/// the box logger shows it in place of the line (`takeNotedFailure`). Only the latest few are kept.
void noteFailure(const std::string& logged, const FailureText& text);
/// The box noted last for `line`, given once; nothing (an empty text) when none is noted.
FailureText takeNotedFailure(const QString& line);

}  // namespace KYR::ClientGUI
