#pragma once
// The exception family shared by the client library and the GUI.
//
// An exception carries a message, a numeric code, a code prefix made from the code ("KYRERR-" and
// six digits), free-form details and a list of argument texts. It can be written as one error text
// and filled from one: the parts of an error text are separated by the record separator (0x1E).

#include <boost/shared_ptr.hpp>

#include <stdexcept>
#include <cstdint>
#include <string>
#include <vector>

namespace KYR::exceptions {

/// The separator between the parts of an error text.
inline constexpr char kRecordSeparator = '\x1e';

/// Selects the constructor that parses an error text instead of taking a plain message.
struct ErrorText {
    std::string text;
};

class KYRRuntimeException : public std::runtime_error {
public:
    /// A plain message.
    explicit KYRRuntimeException(const std::string& message, int code = 1);
    /// An error text: the message and the arguments come from the text, the code stays `code`.
    KYRRuntimeException(const ErrorText& errorText, int code = 1);
    KYRRuntimeException(const KYRRuntimeException&) = default;
    KYRRuntimeException& operator=(const KYRRuntimeException&) = default;
    ~KYRRuntimeException() override;

    /// The message; "No message available" when it is empty.
    const char* what() const noexcept override;
    /// Code prefix, message and every argument, each followed by the record separator.
    virtual std::string toErrorText() const;
    /// Fills `message` and `arguments` from an error text; `code` and `codePrefix` stay.
    virtual void setFromErrorText(const std::string& text);
    /// details += "\n" + text
    virtual void appendDetails(const std::string& text);
    /// message += " " + text
    virtual void appendMessage(const std::string& text);

    std::string message;
    int code;
    std::string codePrefix;
    std::string details;
    std::vector<std::string> arguments;
};

/// "KYRERR-" + the code, zero-padded to six digits, + ": ".
std::string makeCodePrefix(int code);

// Declares a member of the family that only sets its own class.
#define KYR_DECLARE_EXCEPTION(Name, Base)                                                    \
    class Name : public Base {                                                               \
    public:                                                                                  \
        explicit Name(const std::string& message, int code = 1) : Base(message, code) {}     \
        Name(const ErrorText& errorText, int code = 1) : Base(errorText, code) {}            \
    }

KYR_DECLARE_EXCEPTION(BadBox, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(BadCast, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(BadUserInput, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(ColumnNotExists, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(CommitFailed, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(KYRCastError, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(KYRInvalidArgument, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(KYRNotFound, KYRRuntimeException);
/// A value of a table of colour stops or intervals that is not a number; `row` is its 0-based
/// table row (-1 when unknown).
class InvalidSegmentValue : public KYRRuntimeException {
public:
    explicit InvalidSegmentValue(const std::string& message, int code = 1) : KYRRuntimeException(message, code) {}
    InvalidSegmentValue(const ErrorText& errorText, int code = 1) : KYRRuntimeException(errorText, code) {}
    static InvalidSegmentValue inRow(const std::string& message, std::int32_t row) {
        InvalidSegmentValue e(message, 1);
        e.row = row;
        return e;
    }
    std::int32_t row = -1;
};
KYR_DECLARE_EXCEPTION(InvalidUserAccount, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(LinkCantGetResolved, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(NoConnection, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(UnregisteredType, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(NoAdminConnection, NoConnection);
KYR_DECLARE_EXCEPTION(FileOpenProblem, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(FileNotExists, FileOpenProblem);
KYR_DECLARE_EXCEPTION(NoPersmission, FileOpenProblem);
KYR_DECLARE_EXCEPTION(FeatureClassInsertIsInvalid, KYRRuntimeException);

// Kinds thrown by the library that callers single out by name.
KYR_DECLARE_EXCEPTION(GeometryIsLocked, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(GeometryIsLockedInArea, GeometryIsLocked);
KYR_DECLARE_EXCEPTION(GeometryRejectedByAreaLimiter, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(GeometryIdUnknown, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(NameAlreadyExists, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(DuplicateName, NameAlreadyExists);
// A look-up that found nothing; callers catch it as either name.
KYR_DECLARE_EXCEPTION(NotFound, KYRNotFound);
KYR_DECLARE_EXCEPTION(KeyIsNull, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(LockKeyDoesNotExist, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(InsertFailed, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(ClientDeprecated, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(BackendDeprecated, KYRRuntimeException);
KYR_DECLARE_EXCEPTION(PermissionDenied, KYRRuntimeException);
/// A call that ended without the server's answer where the server may have carried it out: it
/// was stopped after the server had taken all of it (an upload whose end had gone out). Never
/// told as stopped work that did nothing.
KYR_DECLARE_EXCEPTION(MayHaveBeenCarriedOut, KYRRuntimeException);

#undef KYR_DECLARE_EXCEPTION

// Members that carry further texts, filled and read where they are thrown and caught.

class IsNull : public KYRRuntimeException {
public:
    using KYRRuntimeException::KYRRuntimeException;
    std::string name;  ///< what was null
};

class ColumnNotFound : public KYRRuntimeException {
public:
    using KYRRuntimeException::KYRRuntimeException;
    std::string column;
};

class UnknownDragableKey : public KYRRuntimeException {
public:
    using KYRRuntimeException::KYRRuntimeException;
    std::string key;
};

/// An SRS that feature classes still use: their full names.
class SRSStillInUseException : public KYRRuntimeException {
public:
    using KYRRuntimeException::KYRRuntimeException;
    std::vector<std::string> featureClassNames;
};

class FeatureClassInUse : public FeatureClassInsertIsInvalid {
public:
    using FeatureClassInsertIsInvalid::FeatureClassInsertIsInvalid;
    std::string featureClassName;
};

class OwnerNotAvailable : public FeatureClassInsertIsInvalid {
public:
    using FeatureClassInsertIsInvalid::FeatureClassInsertIsInvalid;
    std::string ownerName;
    bool ownerIsGroup = false;
};

class SRSNotAvailable : public FeatureClassInsertIsInvalid {
public:
    using FeatureClassInsertIsInvalid::FeatureClassInsertIsInvalid;
    std::string srsName;
};

class SourceTableNotAvailable : public FeatureClassInsertIsInvalid {
public:
    using FeatureClassInsertIsInvalid::FeatureClassInsertIsInvalid;
    std::string table;
    std::string errorText;
};

class SourceColumnNotAvailable : public FeatureClassInsertIsInvalid {
public:
    using FeatureClassInsertIsInvalid::FeatureClassInsertIsInvalid;
    std::string table;
    std::string column;
    std::string errorText;
};

}  // namespace KYR::exceptions

namespace KYR::ClientUtils {
class LinkAdjacency;
}

namespace KYR::exceptions {

/// A node could not be dropped: the links that still refer to it.
class NodeStillLinkedTo : public KYRRuntimeException {
public:
    using KYRRuntimeException::KYRRuntimeException;
    boost::shared_ptr<std::vector<boost::shared_ptr<ClientUtils::LinkAdjacency>>> links;
};

}  // namespace KYR::exceptions
