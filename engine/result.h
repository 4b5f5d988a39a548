// Errors as values, in every part of Orvel: a Status is either fine or carries one line that
// names the file or option and the cause, and says what kind of failure it is; Result<T> is a
// value or such an error. A front end says the message once, its own way (orvel at the top of
// main, with the kind's exit code; the element as a GStreamer error; the C interface through
// orvel_engine_error); nothing below it prints errors or exits.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace orvel {

// What a failure means for running again, which the exit code tells a script or a scheduler:
// it will fail again alike (bad input, a module that cannot be loaded: the default); the command
// line is wrong; it may well work if run again (a full disk, a lost connection, a stream that
// stalled); it was stopped by a signal.
enum class Failure { Lasting, Usage, Temporary, Interrupted };

struct Error {
    std::string message;
    Failure kind = Failure::Lasting;
};

class [[nodiscard]] Status {
  public:
    Status() = default;
    Status(Error error) : error_(std::move(error)) {}  // NOLINT: implicit by design
    bool ok() const { return !error_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return error_->message; }
    const Error& error() const { return *error_; }

  private:
    std::optional<Error> error_;
};

template <class T>
class [[nodiscard]] Result {
  public:
    Result(T value) : state_(std::move(value)) {}      // NOLINT: implicit by design
    Result(Error error) : state_(std::move(error)) {}  // NOLINT: implicit by design
    bool ok() const { return state_.index() == 0; }
    explicit operator bool() const { return ok(); }
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }
    T& operator*() { return value(); }
    T* operator->() { return &value(); }
    const std::string& message() const { return std::get<1>(state_).message; }
    const Error& error() const { return std::get<1>(state_); }

  private:
    std::variant<T, Error> state_;
};

inline Error Fail(std::string message, Failure kind = Failure::Lasting) {
    return Error{std::move(message), kind};
}

// A value given on the command line that cannot be used, or options that do not go together.
inline Error UsageError(std::string message) {
    return Error{std::move(message), Failure::Usage};
}

// A failure that running again may well mend: a full disk, a lost connection or sound server.
inline Error TemporaryError(std::string message) {
    return Error{std::move(message), Failure::Temporary};
}

// The same error, taken to be of another kind (an option's check is a usage error wherever it
// was found).
inline Error AsKind(Error error, Failure kind) {
    error.kind = kind;
    return error;
}

}  // namespace orvel
