// SysUtils: the framework's exception hierarchy and small text helpers.
//
// Every error the framework raises is one of these exceptions. Each message
// names the object concerned and the problem, so that a caller can show it as
// it stands.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace vcl {

// Base of every framework error.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A reference used as a class it is not.
class EInvalidCast : public Exception {
public:
    using Exception::Exception;
};

// An index outside a list.
class EListError : public Exception {
public:
    using Exception::Exception;
};

// A component name that is not a valid identifier or is not unique.
class EComponentError : public Exception {
public:
    using Exception::Exception;
};

// A class name that the class registry does not know.
class EClassNotFound : public Exception {
public:
    using Exception::Exception;
};

// A property that does not exist or was given a value of the wrong type.
class EPropertyError : public Exception {
public:
    using Exception::Exception;
};

// An operation that is not allowed in the object's present state.
class EInvalidOperation : public Exception {
public:
    using Exception::Exception;
};

// A value that cannot be converted to the type asked for.
class EConvertError : public Exception {
public:
    using Exception::Exception;
};

// Any stream failure.
class EStreamError : public Exception {
public:
    using Exception::Exception;
};

// A file that could not be opened, read or written.
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

// Reading failed. Carries where: a file name (may be empty) and a line (0 when
// not known) or a byte position (-1 when not known).
class EReadError : public EStreamError {
public:
    EReadError(const std::string& message, std::string file = {}, int line = 0, std::int64_t position = -1);
    const std::string& File() const { return FFile; }
    int Line() const { return FLine; }
    std::int64_t Position() const { return FPosition; }
    // The message without the file and line prefix.
    const std::string& Reason() const { return FReason; }

private:
    std::string FFile;
    int FLine;
    std::int64_t FPosition;
    std::string FReason;
};

// Writing failed; carries the byte position (-1 when not known).
class EWriteError : public EStreamError {
public:
    explicit EWriteError(const std::string& message, std::int64_t position = -1)
        : EStreamError(message), FPosition(position) {}
    std::int64_t Position() const { return FPosition; }

private:
    std::int64_t FPosition;
};

// ASCII-only case folding, as component names and identifiers use.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
// A valid identifier: a letter or underscore, then letters, digits, underscores.
bool IsValidIdent(std::string_view s);

// Decimal text of a signed integer.
std::string IntToStr(std::int64_t v);

}  // namespace vcl
